// NewWebKitBackend over the embedded web view module: its bytes go to an anonymous memory file
// that is loaded from there, once, the first time a window opens; a headless run never maps it
// or the libraries it needs.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/log.h"
#include "platform/window/webview/module_bytes.h"
#include "platform/window/webview/webview_module.h"
#include "platform/window/window_backend.h"

namespace ombrel::platform {

namespace {

void HostLog(const char* text, size_t size) { base::Log(std::string_view(text, size)); }

base::Result<webview::NewBackendFn> LoadModule() {
  const std::string_view bytes = webview::EmbeddedModule();
  const int fd = ::memfd_create("ombrel-webview", MFD_CLOEXEC);
  if (fd < 0) return base::Failf("memfd_create: {}", std::strerror(errno));
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = errno;
      ::close(fd);
      return base::Failf("write the web view module: {}", std::strerror(e));
    }
    done += static_cast<size_t>(n);
  }
  // The loader maps the module from the file; the descriptor is not needed once it has.
  void* handle = ::dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_NOW | RTLD_LOCAL);
  ::close(fd);
  if (!handle) return base::Failf("load the web view module: {}", ::dlerror());
  // Never unloaded: GTK and WebKit cannot be.
  auto entry = reinterpret_cast<webview::NewBackendFn>(::dlsym(handle, webview::kEntryName));
  if (!entry) return base::Failf("the web view module has no {}", webview::kEntryName);
  return entry;
}

}  // namespace

base::Result<std::unique_ptr<WindowBackend>> NewWebKitBackend(const WindowOptions& options,
                                                              const std::string& url,
                                                              std::function<bool()> onCloseRequest) {
  static std::mutex mu;
  static std::optional<base::Result<webview::NewBackendFn>> loaded;
  webview::NewBackendFn entry = nullptr;
  {
    std::lock_guard lk(mu);
    if (!loaded) loaded = LoadModule();
    if (!*loaded) return base::Fail(loaded->error());
    entry = **loaded;
  }
  static const webview::Host host{webview::kModuleVersion, &HostLog};
  std::string error;
  WindowBackend* backend = entry(&host, &options, &url, &onCloseRequest, &error);
  if (!backend) return base::Fail(base::Error::New(error));
  return std::unique_ptr<WindowBackend>(backend);
}

}  // namespace ombrel::platform
