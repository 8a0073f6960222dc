// A gateway token provider for the developer tool: the token given on the command line, and
// no session behind it to re-validate after a 401.
#pragma once

#include <string>
#include <utility>

#include "engine/gateway/token_provider.h"

namespace ombrel::dev {

class FixedToken : public gateway::TokenProvider {
 public:
  explicit FixedToken(std::string t) : token_(std::move(t)) {}
  std::string AccessToken() override { return token_; }
  base::Result<std::string> RefreshToken() override {
    return base::Fail(base::Error::New("no session to re-validate"));
  }

 private:
  std::string token_;
};

}  // namespace ombrel::dev
