#include "app/vision/vision_desktop_service.h"

#include <algorithm>
#include <thread>

#include "app/profiles/profile.h"
#include "app/profiles/profile_store.h"
#include "app/shell/gamedetection/executable_match.h"
#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "base/crypto/uuid.h"
#include "app/voiceengine/gateway/gateway_client_manager.h"
#include "engine/vision/png.h"
#include "engine/vision/watcher/watcher_engine.h"
#include "engine/vision/watcher/watcher_store.h"
#include "engine/vision/watcher_regions.h"
#include "engine/vision/window_capture.h"

namespace ombrel::app {

namespace {

bool sameRect(const engine::Rect& a, const engine::Rect& b) {
  return a.X == b.X && a.Y == b.Y && a.Width == b.Width && a.Height == b.Height;
}

}  // namespace

base::Error validateNormalizedRect(double x, double y, double w, double h) {
  if (w <= 0 || h <= 0) return base::Error::New("window-relative region must have positive width and height");
  if (x < 0 || y < 0) return base::Error::New("window-relative region coordinates must be non-negative");
  if (x >= 1 || y >= 1) return base::Error::New("window-relative region origin must be less than 1");
  if (x + w > 1.000001 || y + h > 1.000001) {
    return base::Error::New("window-relative region must stay within window bounds");
  }
  return {};
}

VisionDesktopService::VisionDesktopService(VisionDesktopDeps deps) : deps_(std::move(deps)) {}

void VisionDesktopService::setWatcherEngine(std::shared_ptr<engine::VisionService> e) {
  std::lock_guard lk(mu_);
  watcherEngine_ = std::move(e);
}
void VisionDesktopService::setFocusCaptureRefresh(std::function<void()> refresh) {
  std::lock_guard lk(mu_);
  focusCaptureRefresh_ = std::move(refresh);
}
void VisionDesktopService::setProductAnalytics(ProductEventTracker track) {
  std::lock_guard lk(mu_);
  productAnalytics_ = std::move(track);
}
void VisionDesktopService::setWatcherPlanner(std::shared_ptr<WatcherPlanner> planner) {
  std::lock_guard lk(mu_);
  watcherPlanner_ = std::move(planner);
}
void VisionDesktopService::startup(const base::Context& ctx, VisionWindowShell shell) {
  std::shared_ptr<engine::VisionService> shared;
  {
    std::lock_guard lk(mu_);
    ctx_ = ctx;
    shell_ = std::move(shell);
    shared = watcherEngine_;
  }
  // A watcher's manual run that falls back to a screen capture hides the main window around it,
  // so the capture shows the game and not this program.
  if (auto* guarded = dynamic_cast<vision::WatcherEngine*>(shared.get())) {
    guarded->SetManualCaptureGuard([this] { return hideWindowBeforeCapture(); });
  }
}

std::shared_ptr<engine::VisionService> VisionDesktopService::engine() {
  std::lock_guard lk(mu_);
  return watcherEngine_;
}

base::Result<engine::WatcherListEditor*> VisionDesktopService::listEditor(engine::VisionService& e) {
  if (auto* editor = dynamic_cast<engine::WatcherListEditor*>(&e)) return editor;
  return base::Failf("watcher engine cannot edit watcher lists");
}

namespace {

using WatcherList = std::vector<engine::WatcherConfig>;

// Puts the stored watcher of that ID back as it was (none: removes it), leaving the others.
base::Error restoreWatcher(engine::WatcherListEditor& editor, const std::string& profile_id, const std::string& id,
                           const std::optional<engine::WatcherConfig>& old) {
  return editor.UpdateWatchers(profile_id, [&](WatcherList& list) -> base::Error {
    auto it = std::find_if(list.begin(), list.end(), [&](const engine::WatcherConfig& w) { return w.ID == id; });
    if (it == list.end()) {
      if (old) list.push_back(*old);
    } else if (old) {
      *it = *old;
    } else {
      list.erase(it);
    }
    return {};
  });
}

}  // namespace

std::vector<captureWindowTarget> VisionDesktopService::targets(bool* ok) {
  if (ok) *ok = false;
  if (!deps_.listTargets) return {};
  auto list = deps_.listTargets();
  if (!list) return {};
  if (ok) *ok = true;
  return std::move(*list);
}

base::Result<engine::WatcherConfig> VisionDesktopService::watcherConfigFromDTO(const WatcherDTO& d) {
  engine::WatcherConfig c = watcherConfigOf(d);
  if (c.ID.empty()) c.ID = "watcher-" + TRY(base::NewUUID());
  TRY(validateWatcherConfig(c));
  return c;
}

base::Error VisionDesktopService::validateWatcherConfig(const engine::WatcherConfig& c) {
  TRY(vision::ValidateWatcher(c));
  if (c.Result.Kind == "switch_binding_set") {
    std::optional<Profile> p = deps_.profiles ? deps_.profiles->GetProfile(c.ProfileID) : std::nullopt;
    if (!p) return base::Error::Format("profile not found: {}", c.ProfileID);
    const bool found = std::any_of(p->BindingSets.begin(), p->BindingSets.end(),
                                   [&](const BindingSet& b) { return b.ID == c.Result.BindingSetID; });
    if (!found) return base::Error::Format("binding set not found: {}", c.Result.BindingSetID);
  }
  return {};
}

base::Error VisionDesktopService::validateWatcherProfileTarget(const engine::WatcherConfig& c) {
  if (!deps_.profiles) return base::Error::New("profile service not initialized");
  const Profile p = TRY(deps_.profiles->GetWatcherProfile(c.ProfileID));
  const std::string anchor = base::TrimmedUnicode(c.WindowAnchorProcessName);
  if (anchor.empty() || !c.WindowRelativeRegion) return base::Error::New("watcher target must be a linked profile window");
  for (const LinkedExecutable& link : p.LinkedExecutables) {
    if (link.matchType == "file_path" && executableNameMatches(anchor, link.path)) return {};
    if (link.matchType == "process_name" && executableNameMatches(anchor, link.name)) return {};
  }
  for (const captureWindowTarget& t : targets()) {
    if (base::EqualFoldASCII(base::TrimmedUnicode(t.ProcessName), anchor) &&
        captureWindowTargetMatchesProfile(t, p)) {
      return {};
    }
  }
  return base::Error::New("watcher target is not linked to this profile");
}

std::vector<WatcherDTO> VisionDesktopService::GetWatchers(const std::string& profile_id) {
  std::vector<WatcherDTO> out;
  auto e = engine();
  if (!e) return out;
  auto list = e->GetWatchers(profile_id);
  if (!list) return out;
  for (const auto& w : *list) out.push_back(toWatcherDTO(w));
  // The ones that fail validation too, with the reason: the page is where they are mended or
  // deleted.
  if (auto* editor = dynamic_cast<engine::WatcherListEditor*>(e.get())) {
    if (auto invalid = editor->GetInvalidWatchers(profile_id)) {
      for (const auto& bad : *invalid) {
        WatcherDTO d = toWatcherDTO(bad.Config);
        d.error = bad.Error;
        out.push_back(std::move(d));
      }
    }
  }
  if (auto* source = dynamic_cast<engine::WatcherStatusSource*>(e.get())) {
    for (WatcherDTO& d : out) d.status = source->GetWatcherStatus(d.id);
    // The engine's own account of a disabling lasts as long as the process; the stored mark
    // tells it after a restart.
    for (const auto& w : *list) {
      if (!w.DisabledAfterErrors || w.Enabled) continue;
      for (WatcherDTO& d : out) {
        if (d.id == w.ID && d.status && d.status->State == "stopped") d.status->State = "disabled";
      }
    }
  }
  return out;
}

base::Result<WatcherDTO> VisionDesktopService::CreateWatcher(WatcherDTO watcher) {
  auto e = engine();
  if (!e) return base::Failf("watcher engine not initialized");
  watcher.id = "watcher-" + TRY(base::NewUUID());
  const engine::WatcherConfig cfg = TRY(watcherConfigFromDTO(watcher));
  TRY(validateWatcherProfileTarget(cfg));
  engine::WatcherListEditor* editor = TRY(listEditor(*e));
  TRY(editor->UpdateWatchers(cfg.ProfileID, [&](WatcherList& list) -> base::Error {
    list.push_back(cfg);
    return {};
  }));
  if (auto learned = e->GetWatchers(cfg.ProfileID); !learned) {
    return base::Fail(base::Join(learned.error(), restoreWatcher(*editor, cfg.ProfileID, cfg.ID, std::nullopt)));
  }
  if (cfg.Enabled) {
    if (base::Error err = e->StartWatcher(cfg.ID)) {
      // The engine forgets the watcher while it is still stored (its delete removes it from the
      // list and from its own index); the removal after it is for an engine that did not.
      (void)e->DeleteWatcher(cfg.ID);
      base::Error restore = restoreWatcher(*editor, cfg.ProfileID, cfg.ID, std::nullopt);
      (void)e->GetWatchers(cfg.ProfileID);
      return base::Fail(base::Join(err, restore));
    }
  }
  ProductEventTracker track;
  {
    std::lock_guard lk(mu_);
    track = productAnalytics_;
  }
  if (track) track("watcher_created", {{"feature", "watcher"}, {"result", "success"}});
  return toWatcherDTO(cfg);
}

base::Result<WatcherDTO> VisionDesktopService::UpdateWatcher(const WatcherDTO& watcher) {
  auto e = engine();
  if (!e) return base::Failf("watcher engine not initialized");
  engine::WatcherListEditor* editor = TRY(listEditor(*e));
  const engine::WatcherConfig cfg = TRY(watcherConfigFromDTO(watcher));
  const WatcherList stored = TRY(deps_.profiles->GetWatchers(watcher.profileId));
  auto found = std::find_if(stored.begin(), stored.end(), [&](const engine::WatcherConfig& w) { return w.ID == watcher.id; });
  if (found == stored.end()) return base::Failf("watcher {} not found", watcher.id);
  TRY(validateWatcherProfileTarget(cfg));
  engine::WatcherConfig old = *found;
  TRY(e->StopWatcher(watcher.id));
  // The stop wrote the watcher's run state back: the record replaced is the one under the lock.
  auto replace = [&](WatcherList& list) -> base::Error {
    auto it = std::find_if(list.begin(), list.end(), [&](const engine::WatcherConfig& w) { return w.ID == watcher.id; });
    if (it == list.end()) return base::Error::Format("watcher {} not found", watcher.id);
    old = *it;
    *it = cfg;
    return {};
  };
  auto restartOld = [&]() -> base::Error { return old.Enabled ? e->StartWatcher(old.ID) : base::Error(); };
  if (base::Error err = editor->UpdateWatchers(watcher.profileId, replace)) {
    (void)restartOld();
    return base::Fail(err);
  }
  if (auto learned = e->GetWatchers(watcher.profileId); !learned) {
    base::Error save = restoreWatcher(*editor, watcher.profileId, old.ID, old);
    base::Error start = restartOld();
    return base::Fail(base::Join(learned.error(), base::Join(save, start)));
  }
  if (cfg.Enabled) {
    if (base::Error err = e->StartWatcher(cfg.ID)) {
      base::Error save = restoreWatcher(*editor, watcher.profileId, old.ID, old);
      (void)e->GetWatchers(watcher.profileId);
      base::Error start = restartOld();
      return base::Fail(base::Join(err, base::Join(save, start)));
    }
  }
  return toWatcherDTO(cfg);
}

base::Error VisionDesktopService::DeleteWatcher(const std::string& profile_id, const std::string& watcher_id) {
  auto e = engine();
  if (!e) return base::Error::New("watcher engine not initialized");
  if (!deps_.profiles) return base::Error::New("profile service not initialized");
  const std::string pid = base::TrimmedUnicode(profile_id), wid = base::TrimmedUnicode(watcher_id);
  (void)TRY(deps_.profiles->GetWatcherProfile(pid));
  const std::vector<engine::WatcherConfig> list = TRY(deps_.profiles->GetWatchers(pid));
  if (std::none_of(list.begin(), list.end(), [&](const engine::WatcherConfig& w) { return w.ID == wid; })) {
    return base::Error::Format("watcher {} not found in profile {}", wid, pid);
  }
  return e->DeleteWatcher(wid);
}

engine::WatcherTestResult VisionDesktopService::TestWatcher(const WatcherDTO& watcher, const std::string& session_id) {
  engine::WatcherTestResult out;
  auto e = engine();
  if (!e) {
    out.Error = "watcher engine not initialized";
    return out;
  }
  out.SessionID = session_id;
  if (!deps_.profiles) {
    out.Error = "profile service not initialized";
    return out;
  }
  if (auto p = deps_.profiles->GetWatcherProfile(base::TrimmedUnicode(watcher.profileId)); !p) {
    out.Error = p.error().Message();
    return out;
  }
  auto cfg = watcherConfigFromDTO(watcher);
  base::Error err = cfg ? validateWatcherProfileTarget(*cfg) : cfg.error();
  if (err) {
    out.Error = err.Message();
    return out;
  }
  auto r = e->TestWatcher(*cfg, session_id);
  if (!r) {
    out.Error = isGatewayUnauthorizedError(r.error())
                    ? "AI gateway authorization failed. Please sign in again and retry."
                    : r.error().Message();
    return out;
  }
  return *r;
}

engine::VisionState VisionDesktopService::GetVisionState() {
  auto e = engine();
  return e ? e->GetState() : engine::VisionState{};
}

base::Result<std::vector<CaptureWindowOptionDTO>> VisionDesktopService::ListCaptureWindows(
    const std::string& profile_id) {
  if (!deps_.profiles) return base::Failf("profile service not initialized");
  const Profile p = TRY(deps_.profiles->GetWatcherProfile(base::TrimmedUnicode(profile_id)));
  if (p.AutoSwitchMode == "disabled" || p.LinkedExecutables.empty()) {
    return base::Failf("profile window detection is not configured");
  }
  if (!deps_.listTargets) return std::vector<CaptureWindowOptionDTO>{};
  auto list = deps_.listTargets();
  if (!list) return base::Fail(base::Wrap(list.error(), "list capture windows"));
  std::vector<CaptureWindowOptionDTO> out;
  for (const captureWindowTarget& t : *list) {
    if (captureWindowTargetMatchesProfile(t, p)) out.push_back({t.ID, t.Title, t.ProcessName, t.Bounds});
  }
  return out;
}

std::optional<base::Result<vision::Image>> VisionDesktopService::captureHWNDImageForRegion(const engine::Rect& rect,
                                                                                        uint64_t* window) {
  if (window) *window = 0;
  if (!deps_.captureWindow) return std::nullopt;
  const std::vector<captureWindowTarget> list = targets();
  const captureWindowTarget* found = nullptr;
  for (const auto& t : list) {
    if (t.HWND != 0 && sameRect(t.Bounds, rect)) {
      found = &t;
      break;
    }
  }
  if (!found) {
    for (const auto& t : list) {
      const engine::Rect& b = t.Bounds;
      if (t.HWND != 0 && b.Width > 0 && b.Height > 0 && b.X <= rect.X && b.Y <= rect.Y &&
          b.X + b.Width >= rect.X + rect.Width && b.Y + b.Height >= rect.Y + rect.Height) {
        found = &t;
        break;
      }
    }
  }
  if (!found) return std::nullopt;
  const uint64_t hwnd = found->HWND;
  if (window) *window = hwnd;
  auto img = deps_.captureWindow(hwnd);
  if (!img) return img;
  if (img->Width <= 0 || img->Height <= 0) return base::Failf("window capture returned no image");
  // Listed again to crop, as the window may have moved meanwhile.
  bool ok = false;
  const std::vector<captureWindowTarget> again = targets(&ok);
  if (!ok) return std::move(*img);
  for (const auto& t : again) {
    const engine::Rect& b = t.Bounds;
    if (t.HWND != hwnd || b.Width <= 0 || b.Height <= 0) continue;
    if (sameRect(b, rect)) return std::move(*img);
    engine::NormalizedRect rel{static_cast<double>(rect.X - b.X) / static_cast<double>(b.Width),
                               static_cast<double>(rect.Y - b.Y) / static_cast<double>(b.Height),
                               static_cast<double>(rect.Width) / static_cast<double>(b.Width),
                               static_cast<double>(rect.Height) / static_cast<double>(b.Height)};
    return vision::cropRelativeImage(*img, rel.X, rel.Y, rel.Width, rel.Height);
  }
  return std::move(*img);
}

base::Result<vision::Image> VisionDesktopService::captureImageForRegion(const engine::Rect& rect) {
  uint64_t hwnd = 0;
  auto window = captureHWNDImageForRegion(rect, &hwnd);
  if (window && *window) return std::move(**window);
  auto shot = screenInPlaceOfGame(rect, window, hwnd);
  if (!shot && base::Is(shot.error(), vision::ErrNoScreenCapture())) return base::Failf("capture provider not initialized");
  return shot;
}

base::Result<vision::Image> VisionDesktopService::captureTargetWindow(const captureWindowTarget& target) {
  std::optional<base::Result<vision::Image>> game;
  if (deps_.captureWindow && target.HWND != 0) {
    game = deps_.captureWindow(target.HWND);
    if (*game && (*game)->Width > 0 && (*game)->Height > 0) return std::move(**game);
    if (*game) game = base::Result<vision::Image>(base::Failf("window capture returned no image"));
  }
  auto shot = screenInPlaceOfGame(target.Bounds, game, target.HWND);
  if (!shot && base::Is(shot.error(), vision::ErrNoScreenCapture())) return base::Failf("capture provider not initialized");
  return shot;
}

base::Result<vision::Image> VisionDesktopService::screenInPlaceOfGame(
    const engine::Rect& rect, const std::optional<base::Result<vision::Image>>& game, uint64_t hwnd) {
  vision::StillShownFunc still_shown;
  if (hwnd != 0 && deps_.windowShown) still_shown = [this, hwnd] { return deps_.windowShown(hwnd); };
  return vision::ScreenInPlaceOfWindow(game ? game->error() : base::Error(), deps_.captureProvider.get(), rect,
                                       nullptr, still_shown);
}

std::function<void()> VisionDesktopService::hideWindowBeforeCapture() {
  VisionWindowShell shell;
  {
    std::lock_guard lk(mu_);
    if (!ctx_) return [] {};
    shell = shell_;
  }
  if (shell.hide) shell.hide();
  std::this_thread::sleep_for(deps_.hideWait);
  return [show = shell.show] {
    if (show) show();
  };
}

}  // namespace ombrel::app
