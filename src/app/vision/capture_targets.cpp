#include "app/vision/capture_targets.h"

#include "app/profiles/profile.h"
#include "app/shell/gamedetection/executable_match.h"

#include <algorithm>

#include "base/text/unicode.h"
#include "base/text/trim.h"
#include "platform/desktop/processes.h"

namespace ombrel::app {

base::Result<std::vector<captureWindowTarget>> listCaptureWindowTargets(platform::DesktopWindows& windows,
                                                                        uint32_t self_pid,
                                                                        const std::string& proc_root) {
  auto list = windows.List();
  if (!list) return base::Fail(base::Wrap(list.error(), "enum windows"));
  std::vector<captureWindowTarget> out;
  out.reserve(16);
  for (const platform::DesktopWindow& w : *list) {
    if (w.id == 0 || !w.visible) continue;
    if (w.width <= 0 || w.height <= 0) continue;
    std::string title(base::TrimUnicodeSpace(w.title));
    if (title.empty()) continue;
    if (w.pid == 0 || w.pid == self_pid) continue;
    captureWindowTarget t;
    t.ID = std::to_string(w.id);
    t.Title = std::move(title);
    if (auto p = platform::ReadProcess(w.pid, proc_root)) t.ExePath = p->path;
    std::string path = t.ExePath;
    while (!path.empty() && path.back() == '/') path.pop_back();
    auto slash = path.find_last_of('/');
    t.ProcessName = path.empty() ? "pid-" + std::to_string(w.pid)
                                 : (slash == std::string::npos ? path : path.substr(slash + 1));
    t.Bounds = {w.x, w.y, w.width, w.height};
    t.HWND = w.id;
    out.push_back(std::move(t));
  }
  std::sort(out.begin(), out.end(), [](const captureWindowTarget& a, const captureWindowTarget& b) {
    const std::string ta = base::ToLowerSimple(a.Title), tb = base::ToLowerSimple(b.Title);
    if (ta != tb) return ta < tb;
    return base::ToLowerSimple(a.ProcessName) < base::ToLowerSimple(b.ProcessName);
  });
  return out;
}

bool captureWindowTargetMatchesProfile(const captureWindowTarget& target, const Profile& profile) {
  engine::WindowInfo w;
  w.ProcessName = target.ProcessName;
  w.WindowTitle = target.Title;
  w.ExePath = target.ExePath;
  for (const LinkedExecutable& link : profile.LinkedExecutables) {
    if (matchesExecutable(&w, link.name, link.path, link.matchType)) return true;
  }
  return false;
}

}  // namespace ombrel::app
