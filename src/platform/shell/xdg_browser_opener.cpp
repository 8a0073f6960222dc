#include <chrono>

#include "base/http/url.h"
#include "platform/process/process.h"
#include "platform/shell/window_shell.h"

namespace ombrel::platform {
namespace {

// xdg-open hands the address to the desktop's browser and returns; one that takes longer is
// stuck, and the caller is told so.
constexpr std::chrono::seconds kOpenerLimit{30};

class XdgOpener final : public BrowserOpener {
 public:
  base::Error OpenURL(const base::Context& ctx, const std::string& url) override {
    if (auto err = CheckBrowserURL(url)) return err;
    ProcessSpec spec;
    spec.argv = {"xdg-open", url};
    spec.stdin_mode = StdioMode::kNull;
    spec.stdout_mode = StdioMode::kNull;
    spec.stderr_mode = StdioMode::kPipe;
    spec.capture_limit = 4096;
    auto run = Run(ctx, spec, kOpenerLimit);
    if (!run) return base::Wrap(run.error(), "open browser");
    if (run->timed_out) return base::Error::New("open browser: xdg-open did not finish");
    if (!run->status.success()) {
      std::string detail = run->captured_stderr.data;
      while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) {
        detail.pop_back();
      }
      return base::Error::Format("open browser: xdg-open ended with {}{}", ToString(run->status),
                                 detail.empty() ? "" : ": " + detail);
    }
    return {};
  }
};

}  // namespace

base::Error CheckBrowserURL(const std::string& url) {
  auto parsed = base::ParseURL(url);
  if (!parsed) return base::Wrap(parsed.error(), "open browser");
  if (parsed->scheme != "https" && parsed->scheme != "http") {
    return base::Error::Format("open browser: only http and https addresses are opened, not {:?}",
                               parsed->scheme);
  }
  return {};
}

std::shared_ptr<BrowserOpener> XdgBrowserOpener() { return std::make_shared<XdgOpener>(); }

}  // namespace ombrel::platform
