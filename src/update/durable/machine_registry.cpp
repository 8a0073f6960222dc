#include "update/durable/machine_registry.h"

#include <sys/stat.h>

#include "platform/folders/folders.h"
#include "update/durable/path_rules.h"
#include "update/durable/state_dirs.h"

namespace ombrel::update {
namespace {

using base::Error;
using platform::RegistryHive;

// Every call fails with why the store cannot be trusted.
class RefusedRegistry final : public platform::Registry {
 public:
  explicit RefusedRegistry(Error why) : why_(std::move(why)) {}
  base::Result<std::string> ReadString(RegistryHive, std::string_view, std::string_view) override {
    return base::Fail(why_);
  }
  base::Result<uint32_t> ReadDword(RegistryHive, std::string_view, std::string_view) override {
    return base::Fail(why_);
  }
  Error WriteString(RegistryHive, std::string_view, std::string_view, std::string_view) override {
    return why_;
  }
  Error WriteDword(RegistryHive, std::string_view, std::string_view, uint32_t) override {
    return why_;
  }
  Error DeleteValue(RegistryHive, std::string_view, std::string_view) override { return why_; }

 private:
  Error why_;
};

Error ValidateStore(const InstallLocations& at) {
  TRY(validateMachineUpdaterStateDirectory(at));
  const std::string root = machineRegistryRoot(at);
  struct stat st;
  if (lstat(root.c_str(), &st) != 0) return Error();  // nothing registered yet
  TRY(validateProtectedDirectory(PathDir(root), kStateSecurity));
  return validateProtectedDirectory(root, kStateSecurity);
}

}  // namespace

std::string machineRegistryRoot(const InstallLocations& at) {
  return CleanPath((at.state_root / "Registry").string());
}

std::shared_ptr<platform::Registry> machineRegistry(const InstallLocations& at, bool elevated) {
  if (!elevated) {
    if (auto root = platform::ProcessEnv("OMBREL_REGISTRY_ROOT"); root && !root->empty()) {
      return std::make_shared<platform::FileRegistry>(*root);
    }
  }
  if (Error e = ValidateStore(at)) {
    return std::make_shared<RefusedRegistry>(base::Wrap(std::move(e), "validate machine registry"));
  }
  return std::make_shared<platform::FileRegistry>(machineRegistryRoot(at));
}

Error ensureMachineRegistryRoot(const InstallLocations& at) {
  TRY(ensureMachineUpdaterStateDirectory(at));
  return ensureProtectedDirectory(machineRegistryRoot(at), kStateSecurity);
}

}  // namespace ombrel::update
