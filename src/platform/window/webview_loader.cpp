// NewWebKitBackend over the embedded web view module, loaded the first time a window opens; a
// headless run never maps it or the libraries it needs.
#include "base/errors/log.h"
#include "platform/embedded_module.h"
#include "platform/window/webview/module_bytes.h"
#include "platform/window/webview/webview_module.h"
#include "platform/window/window_backend.h"

namespace ombrel::platform {

namespace {

void HostLog(const char* text, size_t size) { base::Log(std::string_view(text, size)); }

}  // namespace

base::Result<std::unique_ptr<WindowBackend>> NewWebKitBackend(const WindowOptions& options,
                                                              const std::string& url,
                                                              std::function<bool()> onCloseRequest) {
  void* symbol = TRY(EmbeddedModuleSymbol("webview", webview::EmbeddedModule(), webview::kEntryName));
  auto entry = reinterpret_cast<webview::NewBackendFn>(symbol);
  static const webview::Host host{webview::kModuleVersion, &HostLog};
  std::string error;
  WindowBackend* backend = entry(&host, &options, &url, &onCloseRequest, &error);
  if (!backend) return base::Fail(base::Error::New(error));
  return std::unique_ptr<WindowBackend>(backend);
}

}  // namespace ombrel::platform
