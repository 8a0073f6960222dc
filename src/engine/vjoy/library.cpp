#include "engine/vjoy/library.h"

#include <dlfcn.h>

#include <filesystem>

namespace ombrel::vjoy {
namespace {

constexpr std::string_view kDLLName = "vJoyInterface.dll";
constexpr std::string_view kSharedObjectName = "libvJoyInterface.so";

std::string Slashes(std::string s) {
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

template <typename Fn>
std::function<Fn> Bind(void* handle, const char* name) {
  void* sym = ::dlsym(handle, name);
  if (sym == nullptr) return {};
  return reinterpret_cast<Fn*>(sym);
}

}  // namespace

base::Result<std::string> findDLLPath(platform::Registry& registry,
                                      const platform::EnvLookup& env) {
  auto location =
      registry.ReadString(platform::RegistryHive::kLocalMachine, kUninstallKey, "InstallLocation");
  if (location.has_value() && !location->empty()) {
    return *location + "\\x64\\" + std::string(kDLLName);
  }
  std::optional<std::string> dir = env ? env("VJOY_DIR") : std::nullopt;
  if (dir && !dir->empty()) return *dir + "\\" + std::string(kDLLName);
  return base::Fail(base::Error::New(
      "no vJoy installation found (no uninstall entry with InstallLocation, VJOY_DIR not set)"));
}

std::vector<std::string> LibraryFileCandidates(const std::string& dll_path) {
  std::string native = Slashes(dll_path);
  std::string folder = native.substr(0, native.rfind('/') + 1);
  return {folder + std::string(kSharedObjectName), native};
}

VJoyLibrary::VJoyLibrary(std::shared_ptr<platform::Registry> registry, platform::EnvLookup env)
    : registry_(std::move(registry)), env_(std::move(env)) {}

VJoyLibrary::VJoyLibrary(VJoyFunctions functions) : fns_(std::move(functions)) {
  std::call_once(once_, [] {});
}

VJoyLibrary::~VJoyLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

void VJoyLibrary::Load() {
  auto path = findDLLPath(*registry_, env_);
  if (!path) {
    error_ = path.error();
    return;
  }
  std::vector<std::string> candidates = LibraryFileCandidates(*path);
  std::string chosen = candidates.front();
  for (const std::string& c : candidates) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(c, ec)) {
      chosen = c;
      break;
    }
  }
  // The name always holds a "/", so the loader never searches for it.
  handle_ = ::dlopen(chosen.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = ::dlerror();
    error_ = base::Error::New(why ? why : ("cannot load " + chosen));
    return;
  }
  fns_.vJoyEnabled = Bind<uintptr_t()>(handle_, "vJoyEnabled");
  fns_.GetVJDStatus = Bind<uintptr_t(uintptr_t)>(handle_, "GetVJDStatus");
  fns_.AcquireVJD = Bind<uintptr_t(uintptr_t)>(handle_, "AcquireVJD");
  fns_.RelinquishVJD = Bind<uintptr_t(uintptr_t)>(handle_, "RelinquishVJD");
  fns_.GetVJDButtonNumber = Bind<uintptr_t(uintptr_t)>(handle_, "GetVJDButtonNumber");
  fns_.GetVJDAxisExist = Bind<uintptr_t(uintptr_t, uintptr_t)>(handle_, "GetVJDAxisExist");
  fns_.SetBtn = Bind<uintptr_t(uintptr_t, uintptr_t, uintptr_t)>(handle_, "SetBtn");
  fns_.SetAxis = Bind<uintptr_t(uintptr_t, uintptr_t, uintptr_t)>(handle_, "SetAxis");
  fns_.ResetVJD = Bind<uintptr_t(uintptr_t)>(handle_, "ResetVJD");
}

const VJoyFunctions* VJoyLibrary::Functions() {
  std::call_once(once_, [this] { Load(); });
  return error_ ? nullptr : &fns_;
}

base::Error VJoyLibrary::LoadError() {
  Functions();
  return error_;
}

bool VJoyLibrary::Enabled() {
  const VJoyFunctions* f = Functions();
  return f && f->vJoyEnabled && f->vJoyEnabled() != 0;
}

int64_t VJoyLibrary::DeviceStatus(uint64_t device) {
  const VJoyFunctions* f = Functions();
  if (!f || !f->GetVJDStatus) return kStatusMissing;
  return static_cast<int64_t>(f->GetVJDStatus(device));
}

int64_t VJoyLibrary::ButtonCount(uint64_t device) {
  const VJoyFunctions* f = Functions();
  if (!f || !f->GetVJDButtonNumber) return 0;
  // The driver returns a C int: a negative count arrives sign-extended or not, depending on
  // the library; either way it means "no count".
  auto n = static_cast<int64_t>(static_cast<int32_t>(f->GetVJDButtonNumber(device)));
  return n;
}

bool VJoyLibrary::AxisExists(uint64_t device, uint64_t axis) {
  const VJoyFunctions* f = Functions();
  return f && f->GetVJDAxisExist && f->GetVJDAxisExist(device, axis) != 0;
}

bool VJoyLibrary::AcquireVJD(uint64_t device) {
  const VJoyFunctions* f = Functions();
  return f && f->AcquireVJD && f->AcquireVJD(device) != 0;
}

void VJoyLibrary::RelinquishVJD(uint64_t device) {
  const VJoyFunctions* f = Functions();
  if (f && f->RelinquishVJD) f->RelinquishVJD(device);
}

bool VJoyLibrary::SetBtn(bool pressed, uint64_t device, uint64_t button) {
  const VJoyFunctions* f = Functions();
  return f && f->SetBtn && f->SetBtn(pressed ? 1 : 0, device, button) != 0;
}

bool VJoyLibrary::SetAxis(int64_t value, uint64_t device, uint64_t axis) {
  const VJoyFunctions* f = Functions();
  return f && f->SetAxis && f->SetAxis(static_cast<uintptr_t>(value), device, axis) != 0;
}

bool VJoyLibrary::ResetVJD(uint64_t device) {
  const VJoyFunctions* f = Functions();
  return f && f->ResetVJD && f->ResetVJD(device) != 0;
}

VJoyLibrary& ProcessLibrary() {
  static VJoyLibrary* library = new VJoyLibrary(
      platform::SystemRegistry(), [](std::string_view n) { return platform::ProcessEnv(n); });
  return *library;
}

bool Enabled() { return ProcessLibrary().Enabled(); }
int64_t DeviceStatus(uint64_t device) { return ProcessLibrary().DeviceStatus(device); }
int64_t ButtonCount(uint64_t device) { return ProcessLibrary().ButtonCount(device); }
bool AxisExists(uint64_t device, uint64_t axis) { return ProcessLibrary().AxisExists(device, axis); }

}  // namespace ombrel::vjoy
