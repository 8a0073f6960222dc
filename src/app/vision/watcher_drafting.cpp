// Drafting a watcher from a sentence: a picture of the profile's one game window, the cloud
// planner's draft checked against its own limits and the watcher rules, the suggested region
// placed on the window. Any planner failure gives the fixed manual draft instead of an error.
#include <cmath>

#include "app/profiles/profile.h"
#include "app/profiles/profile_store.h"
#include "app/vision/vision_desktop_service.h"
#include "base/errors/scope_exit.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "engine/vision/png.h"
#include "engine/vision/preprocess.h"
#include "engine/vision/window_capture.h"

namespace ombrel::app {

namespace {

int64_t roundAway(double v) { return static_cast<int64_t>(std::round(v)); }

class gatewayWatcherPlanner final : public WatcherPlanner {
 public:
  explicit gatewayWatcherPlanner(std::shared_ptr<vision::VisionGatewayHTTPClient> c) : c_(std::move(c)) {}
  base::Result<vision::WatcherPlanResponse> PlanWatcher(const base::Context& ctx,
                                                        vision::WatcherPlanRequest req) override {
    return c_->PlanWatcher(ctx, std::move(req));
  }

 private:
  std::shared_ptr<vision::VisionGatewayHTTPClient> c_;
};

}  // namespace

std::shared_ptr<WatcherPlanner> WatcherPlannerOf(std::shared_ptr<vision::VisionGatewayHTTPClient> client) {
  if (!client) return nullptr;
  return std::make_shared<gatewayWatcherPlanner>(std::move(client));
}

engine::Rect rectFromNormalisedWindowRegion(const engine::Rect& b, const engine::NormalizedRect& r) {
  const int64_t ox = roundAway(r.X * static_cast<double>(b.Width));
  const int64_t oy = roundAway(r.Y * static_cast<double>(b.Height));
  const int64_t left = b.X + ox, top = b.Y + oy;
  int64_t w = std::max<int64_t>(roundAway(r.Width * static_cast<double>(b.Width)), 1);
  int64_t h = std::max<int64_t>(roundAway(r.Height * static_cast<double>(b.Height)), 1);
  if (left + w > b.X + b.Width) w = b.Width - ox;
  if (top + h > b.Y + b.Height) h = b.Height - oy;
  return {left, top, w, h};
}

WatcherPlanResultDTO manualWatcherPlanFallback(const std::string& description, const Profile& profile) {
  WatcherPlanResultDTO out;
  out.status = "manual_fallback";
  out.description = base::TrimmedUnicode(description);
  WatcherDTO& d = out.draft;
  d.schemaVersion = engine::kWatcherSchemaVersion;
  d.name = "New watcher";
  d.profileId = profile.ID;
  d.region = {0, 0, 1, 1};
  d.result = {"alert", true, "fixed", "Watcher alert", "", ""};
  d.detector = {"basic_area_change", 10, "", false, true};
  d.frequency = 5000;
  d.afkTimeoutMinutes = 10;
  d.activePersonalityId = profile.PersonalityID;
  return out;
}

base::Error validateWatcherPlanDraft(const vision::WatcherPlanDraft& draft, const WatcherDTO& record) {
  if (draft.Frequency > 3600000) return base::Error::New("watcher planner interval must be at most 3600000 milliseconds");
  if (draft.AFKTimeoutMinutes < 5 || draft.AFKTimeoutMinutes > 60) {
    return base::Error::New("watcher planner AFK timeout must be between 5 and 60 minutes");
  }
  if (!draft.Detector.RequiresComparison) return base::Error::New("interval watcher drafts must require comparison");
  if (draft.RegionConfidence < 0 || draft.RegionConfidence > 1) {
    return base::Error::New("watcher planner region confidence must be between 0 and 1");
  }
  if ((draft.RegionConfidence == 0) == draft.Region.has_value()) {
    return base::Error::New("watcher planner region confidence must be zero exactly when no region is suggested");
  }
  if (draft.Region) {
    const auto& r = *draft.Region;
    if (base::Error err = validateNormalizedRect(r.X, r.Y, r.Width, r.Height)) {
      return base::Wrap(err, "invalid watcher planner region");
    }
  }
  engine::WatcherConfig c;
  c.SchemaVersion = engine::kWatcherSchemaVersion;
  c.ID = "watcher-plan-draft";
  c.Name = record.name;
  c.ProfileID = record.profileId;
  c.Result = {record.result.kind, record.result.visualNotification, record.result.speechMode, record.result.fixedText,
              record.result.kind == "switch_binding_set" ? "planner-binding-set-placeholder" : "",
              record.result.systemCommand};
  c.Detector = {record.detector.kind, record.detector.changeThresholdPercent, record.detector.intent,
                record.detector.allowUsefulFollowUps, record.detector.requiresComparison};
  c.Frequency = record.frequency;
  c.AFKTimeoutMinutes = record.afkTimeoutMinutes;
  if (base::Error err = engine::ValidateWatcherConfig(c)) return base::Wrap(err, "invalid watcher planner draft");
  return {};
}

base::Result<WatcherDTO> watcherDTOFromPlan(const Profile& profile, const captureWindowTarget* target,
                                            const vision::WatcherPlanDraft& draft) {
  WatcherDTO d;
  d.schemaVersion = engine::kWatcherSchemaVersion;
  d.region = {0, 0, 1, 1};
  d.name = base::TrimmedUnicode(draft.Name);
  d.profileId = profile.ID;
  d.result = {draft.Result.Kind, draft.Result.VisualNotification, draft.Result.SpeechMode, draft.Result.FixedText, "",
              draft.Result.SystemCommand};
  d.detector = {draft.Detector.Kind, draft.Detector.ChangeThresholdPercent, draft.Detector.Intent,
                draft.Detector.AllowUsefulFollowUps, draft.Detector.RequiresComparison};
  d.frequency = draft.Frequency;
  d.afkTimeoutMinutes = draft.AFKTimeoutMinutes;
  d.activePersonalityId = profile.PersonalityID;
  TRY(validateWatcherPlanDraft(draft, d));
  if (draft.Region && target) {
    const auto& r = *draft.Region;
    if (base::Error err = validateNormalizedRect(r.X, r.Y, r.Width, r.Height)) {
      return base::Fail(base::Wrap(err, "invalid watcher planner region"));
    }
    d.windowRelativeRegion = r;
    d.windowAnchorProcessName = base::TrimmedUnicode(target->ProcessName);
    d.region = rectFromNormalisedWindowRegion(target->Bounds, r);
  }
  return d;
}

base::Result<std::string> VisionDesktopService::captureWatcherPlannerWindow(const captureWindowTarget& target) {
  if (target.Bounds.Width < 1 || target.Bounds.Height < 1) return base::Failf("linked window has invalid bounds");
  std::function<void()> restore = hideWindowBeforeCapture();
  base::ScopeExit show([&] { restore(); });
  auto img = captureTargetWindow(target);
  if (!img) return base::Fail(base::Wrap(img.error(), "capture linked window"));
  auto small = vision::PreprocessImage(std::optional<vision::Image>(std::move(*img)), {1280, 720, false, 0});
  if (!small) return base::Fail(base::Wrap(small.error(), "downscale linked window"));
  if (!*small) return base::Failf("downscale linked window: no image");
  auto b64 = vision::EncodePNGBase64(**small);
  if (!b64) return base::Fail(base::Wrap(b64.error(), "encode image"));
  return *b64;
}

base::Result<WatcherPlanResultDTO> VisionDesktopService::DraftWatcher(const std::string& description_in,
                                                                      const std::string& profile_id_in) {
  const std::string description = base::TrimmedUnicode(description_in), profile_id = base::TrimmedUnicode(profile_id_in);
  if (description.empty()) return base::Failf("watcher description is required");
  if (base::CodePointCount(description) > 500) return base::Failf("watcher description must be at most 500 characters");
  if (!deps_.profiles) return base::Failf("profile service not initialized");
  const Profile profile = TRY(deps_.profiles->GetWatcherProfile(profile_id));
  if (profile.AutoSwitchMode == "disabled" || profile.LinkedExecutables.empty()) {
    return base::Failf("profile window detection is not configured");
  }
  vision::WatcherPlanRequest req;
  req.Version = 1;
  req.Description = description;
  req.Context.ProfileID = profile.ID;
  req.Context.ProfileName = profile.Name;
  req.Context.GameID = profile.GameID;
  req.Context.GameName = profile.Game;
  std::optional<captureWindowTarget> window;
  {
    std::vector<captureWindowTarget> matching;
    for (const auto& t : targets()) {
      if (captureWindowTargetMatchesProfile(t, profile)) matching.push_back(t);
    }
    if (matching.size() == 1) {
      window = matching.front();
      auto png = captureWatcherPlannerWindow(*window);
      if (png) {
        req.Image = std::move(*png);
        req.Context.WindowProcessName = base::TrimmedUnicode(window->ProcessName);
      } else if (base::Is(png.error(), vision::ErrWindowNotDrawn())) {
        return base::Failf("the game's window has not drawn itself yet: draft the watcher once it shows the game");
      } else if (base::Is(png.error(), vision::ErrWindowCovered())) {
        return base::Failf("the game's window is covered by another window: bring it to the front to draft a watcher on it");
      } else if (base::Is(png.error(), vision::ErrWindowNotShown())) {
        // A draft made without the window it is for would be a guess: the player restores it.
        return base::Failf("the game's window is minimised or hidden: restore it to draft a watcher on it");
      }
    }
  }
  std::shared_ptr<WatcherPlanner> planner;
  base::Context ctx = base::Context::Background();
  {
    std::lock_guard lk(mu_);
    planner = watcherPlanner_;
    if (ctx_) ctx = *ctx_;
  }
  if (planner) {
    if (auto resp = planner->PlanWatcher(ctx, std::move(req)); resp) {
      const captureWindowTarget* target = resp->Draft.RegionConfidence >= 0.5 && window ? &*window : nullptr;
      if (auto draft = watcherDTOFromPlan(profile, target, resp->Draft); draft) {
        return WatcherPlanResultDTO{resp->RequestID, resp->Status, description, std::move(*draft),
                                    resp->Draft.RegionConfidence};
      }
    }
  }
  return manualWatcherPlanFallback(description, profile);
}

}  // namespace ombrel::app
