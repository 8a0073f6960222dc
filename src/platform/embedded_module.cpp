#include "platform/embedded_module.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "base/files/write_all.h"

namespace ombrel::platform {

namespace {

base::Result<void*> Load(const std::string& name, std::string_view bytes) {
  const int fd = ::memfd_create(("ombrel-" + name).c_str(), MFD_CLOEXEC);
  if (fd < 0) return base::Failf("load the {} module: memfd_create: {}", name, std::strerror(errno));
  if (int e = base::WriteAll(fd, bytes)) {
    ::close(fd);
    return base::Failf("load the {} module: write: {}", name, std::strerror(e));
  }
  // The loader maps the module from the file; the descriptor is not needed once it has.
  void* handle = ::dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_NOW | RTLD_LOCAL);
  ::close(fd);
  if (!handle) return base::Failf("load the {} module: {}", name, ::dlerror());
  return handle;
}

}  // namespace

base::Result<void*> EmbeddedModuleSymbol(std::string_view name, std::string_view bytes, const std::string& symbol) {
  static std::mutex mu;
  static std::map<std::string, base::Result<void*>, std::less<>> loaded;  // guarded by mu
  std::lock_guard lk(mu);
  auto it = loaded.find(name);
  if (it == loaded.end()) it = loaded.emplace(std::string(name), Load(std::string(name), bytes)).first;
  if (!it->second) return base::Fail(it->second.error());
  void* address = ::dlsym(*it->second, symbol.c_str());
  if (!address) return base::Failf("the {} module has no {}", name, symbol);
  return address;
}

}  // namespace ombrel::platform
