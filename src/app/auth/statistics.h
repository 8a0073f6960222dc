// What the account service records through the anonymous-statistics service: milestones of the
// sign-in screens and the chosen sign-in method. None of these calls blocks or fails towards
// the caller.
#pragma once

#include <map>
#include <string>

namespace ombrel::app {

using MilestoneProperties = std::map<std::string, std::string>;

class AuthStatistics {
 public:
  virtual ~AuthStatistics() = default;
  virtual void RecordMilestone(const std::string& name, const MilestoneProperties& props) = 0;
  // "email_sign_in", "email_create_account" or a browser provider.
  virtual void SelectAuthMethod(const std::string& method) = 0;
  virtual std::string CurrentAuthMethod() = 0;
  // RecordMilestone with "auth_method" added from the remembered method.
  virtual void RecordCurrentAuthMilestone(const std::string& name,
                                          const MilestoneProperties& props) = 0;
};

}  // namespace ombrel::app
