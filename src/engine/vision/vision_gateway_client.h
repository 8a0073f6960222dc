// The client of the AI gateway's vision endpoints: "/vision" (an image judged against a prompt
// in the user's context) and "/vision/watcher-plan" (a watcher drafted from a description).
// One retry after a 401 with a fresh token; the bearer token is sent only to the gateway's own
// origin, never after a redirect elsewhere.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/http/http_message.h"
#include "engine/gateway/token_provider.h"
#include "engine/interfaces/vision.h"

namespace ombrel::vision {

struct VisionRuntimeContext {
  std::string GameID, GameName, ProfileID, ProfileName, PersonalityID, PersonalityPrompt, SpeechLocale,
      ResponseLocale;
};

// Optional face of a token provider: the signed-in user's ID, known to the account service.
class UserIDSource {
 public:
  virtual ~UserIDSource() = default;
  virtual std::string GetUserID() = 0;
};

struct WatcherPlanContext {
  std::string UserID, ProfileID, ProfileName, GameID, GameName, WindowProcessName;
};
struct WatcherPlanRequest {
  int64_t Version = 0;
  std::string Description;
  std::string Image;  // PNG, standard base64; left out when empty
  WatcherPlanContext Context;
};
struct WatcherPlanResult {
  std::string Kind, SpeechMode, FixedText, SystemCommand;
  bool VisualNotification = false;
};
struct WatcherPlanDetector {
  std::string Kind, Intent;
  double ChangeThresholdPercent = 0;
  bool AllowUsefulFollowUps = false, RequiresComparison = false;
};
struct WatcherPlanDraft {
  std::string Name;
  WatcherPlanResult Result;
  WatcherPlanDetector Detector;
  int64_t Frequency = 0, AFKTimeoutMinutes = 0;
  std::optional<engine::NormalizedRect> Region;  // fractions of the window
  double RegionConfidence = 0;
};
struct WatcherPlanResponse {
  std::string RequestID, Status;
  WatcherPlanDraft Draft;
};

class VisionGatewayHTTPClient final : public engine::VisionClient {
 public:
  using Provider = std::function<std::string()>;
  // tokens may also be a UserIDSource. http: the transport (the curl client in the program).
  VisionGatewayHTTPClient(std::string base_url, std::shared_ptr<gateway::TokenProvider> tokens, Provider profile_id,
                          Provider game_id, std::shared_ptr<base::HttpDoer> http);
  void SetAppVersion(std::string version);
  void SetRuntimeContextProvider(std::function<VisionRuntimeContext()> provider);

  base::Result<engine::VisionResponse> AnalyzeVision(const base::Context& ctx, const engine::VisionRequest& req) override;
  base::Result<engine::FocusAnalysisResult> AnalyzeFocusCapture(const base::Context& ctx, engine::VisionRequest req);
  base::Result<engine::FocusAnalysisResult> AnalyzeRegion(const base::Context& ctx, const std::string& prompt,
                                                          const std::string& image);
  base::Result<WatcherPlanResponse> PlanWatcher(const base::Context& ctx, WatcherPlanRequest req);

 private:
  struct Reply;
  base::Result<Reply> doVision(const base::Context& ctx, const engine::VisionRequest& req);
  base::Result<Reply> sendVision(const base::Context& ctx, const std::string& token, const engine::VisionRequest& req);
  base::Result<base::HttpResponse> exchange(const base::Context& ctx, const std::string& token,
                                            const std::string& path, std::string body);
  base::Result<std::string> userID(const std::string& token);
  VisionRuntimeContext runtimeContext();

  std::string baseURL_;
  std::shared_ptr<gateway::TokenProvider> tokens_;
  Provider profileID_, gameID_;
  std::shared_ptr<base::HttpDoer> http_;
  std::string appVersion_;
  std::function<VisionRuntimeContext()> runtime_;
};

// The "sub" claim of a token's payload, read without verifying the token: a hint only.
std::string jwtSubject(const std::string& token);

}  // namespace ombrel::vision
