// The vJoy interface library, found and loaded at run time, never by bare name: from the vJoy
// driver's registered installation folder (its uninstall entry's "InstallLocation", then
// "x64"), else from the folder named by VJOY_DIR. The library is named "vJoyInterface.dll"
// where the driver's installer puts it; on Linux the shared object in that folder is
// "libvJoyInterface.so" (this repository builds a stand-in of that name), and a file carrying
// the installer's name is accepted too.
//
// Every argument and result of the library's functions is a machine word.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "platform/folders/folders.h"
#include "platform/registry/registry.h"

namespace ombrel::vjoy {

// The uninstall entry of the vJoy driver, under HKEY_LOCAL_MACHINE.
inline constexpr std::string_view kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "{8E31F76F-74C3-47F1-9550-E041EEDC5FBB}_is1";

// Driver status numbers (GetVJDStatus); 0 and 1 are usable.
inline constexpr int64_t kStatusOwn = 0;
inline constexpr int64_t kStatusFree = 1;
inline constexpr int64_t kStatusBusy = 2;
inline constexpr int64_t kStatusMissing = 3;

// The nine functions called, bound by name. An unbound one answers 0 (failure; status
// kStatusMissing for GetVJDStatus), so a library that lacks one keeps the program running.
struct VJoyFunctions {
  std::function<uintptr_t()> vJoyEnabled;
  std::function<uintptr_t(uintptr_t device)> GetVJDStatus;
  std::function<uintptr_t(uintptr_t device)> AcquireVJD;
  std::function<uintptr_t(uintptr_t device)> RelinquishVJD;
  std::function<uintptr_t(uintptr_t device)> GetVJDButtonNumber;
  std::function<uintptr_t(uintptr_t device, uintptr_t axis)> GetVJDAxisExist;
  std::function<uintptr_t(uintptr_t pressed, uintptr_t device, uintptr_t button)> SetBtn;
  std::function<uintptr_t(uintptr_t value, uintptr_t device, uintptr_t axis)> SetAxis;
  std::function<uintptr_t(uintptr_t device)> ResetVJD;
};

// Where the library is looked for, in the installer's form (Windows path text): the
// "InstallLocation" value followed by "\x64\vJoyInterface.dll" (appended as is, even after a
// trailing backslash), else VJOY_DIR followed by "\vJoyInterface.dll"; an error when neither
// is set.
base::Result<std::string> findDLLPath(platform::Registry& registry,
                                      const platform::EnvLookup& env);

// The files tried on this system for a path of findDLLPath, in order: "libvJoyInterface.so"
// in its folder, then the path itself (separators turned to "/").
std::vector<std::string> LibraryFileCandidates(const std::string& dll_path);

class VJoyLibrary {
 public:
  // Locates and loads on first use, once; the outcome holds for the object's life.
  VJoyLibrary(std::shared_ptr<platform::Registry> registry, platform::EnvLookup env);
  // Already bound functions (tests).
  explicit VJoyLibrary(VJoyFunctions functions);
  ~VJoyLibrary();
  VJoyLibrary(const VJoyLibrary&) = delete;
  VJoyLibrary& operator=(const VJoyLibrary&) = delete;

  // The kept load error, none when loaded.
  base::Error LoadError();
  bool Loaded() { return !LoadError(); }

  // The library is loaded and vJoyEnabled gives non-zero.
  bool Enabled();
  // kStatusMissing without asking the driver when the library is not loaded.
  int64_t DeviceStatus(uint64_t device);
  // 0 when the library is not loaded.
  int64_t ButtonCount(uint64_t device);
  bool AxisExists(uint64_t device, uint64_t axis);

  bool AcquireVJD(uint64_t device);
  void RelinquishVJD(uint64_t device);
  bool SetBtn(bool pressed, uint64_t device, uint64_t button);
  bool SetAxis(int64_t value, uint64_t device, uint64_t axis);
  bool ResetVJD(uint64_t device);

 private:
  void Load();
  const VJoyFunctions* Functions();

  std::shared_ptr<platform::Registry> registry_;
  platform::EnvLookup env_;
  std::once_flag once_;
  base::Error error_;
  void* handle_ = nullptr;
  VJoyFunctions fns_;
};

// The process-wide library: the system registry and the process environment, decided once.
VJoyLibrary& ProcessLibrary();

// The package-level functions, over ProcessLibrary().
bool Enabled();
int64_t DeviceStatus(uint64_t device);
int64_t ButtonCount(uint64_t device);
bool AxisExists(uint64_t device, uint64_t axis);

}  // namespace ombrel::vjoy
