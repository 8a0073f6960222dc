// A stand-in for the vJoy interface library, with its function names and a machine word for
// every argument and result. It offers devices 1 to 16, each with 32 buttons and the eight
// axes. Where /dev/uinput is writable, an acquired device is a uinput joystick named
// "Ombrel vJoy Device <n>". When OMBREL_VJOY_RECORD names a file, every call is appended to
// it instead, one line each: the function, its arguments in order, "->" and the result;
// without either, calls only change the state below.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/vjoy_standin/uinput_joystick.h"

#define OMBREL_EXPORT extern "C" __attribute__((visibility("default")))

namespace ombrel::vjoy_standin {
namespace {

constexpr uintptr_t kMaxDevice = 16;
constexpr uintptr_t kStatusOwn = 0, kStatusFree = 1, kStatusMissing = 3;

struct Device {
  std::unique_ptr<UinputJoystick> joystick;  // null when recording or uinput is unavailable
};

std::mutex mu;
std::map<uintptr_t, Device> acquired;  // guarded by mu

const char* RecordPath() {
  const char* p = std::getenv("OMBREL_VJOY_RECORD");
  return p && *p ? p : nullptr;
}

void Record(const std::string& line) {
  const char* path = RecordPath();
  if (!path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

std::string Words(std::initializer_list<uintptr_t> args) {
  std::string s;
  for (uintptr_t a : args) s += " " + std::to_string(a);
  return s;
}

uintptr_t Call(const char* name, std::initializer_list<uintptr_t> args, uintptr_t result) {
  Record(name + Words(args) + " -> " + std::to_string(result));
  return result;
}

bool ValidDevice(uintptr_t device) { return device >= 1 && device <= kMaxDevice; }

}  // namespace
}  // namespace ombrel::vjoy_standin

using namespace ombrel::vjoy_standin;

OMBREL_EXPORT uintptr_t vJoyEnabled() { return Call("vJoyEnabled", {}, 1); }

OMBREL_EXPORT uintptr_t GetVJDStatus(uintptr_t device) {
  std::lock_guard lk(mu);
  uintptr_t status = !ValidDevice(device)         ? kStatusMissing
                     : acquired.contains(device) ? kStatusOwn
                                                 : kStatusFree;
  return Call("GetVJDStatus", {device}, status);
}

OMBREL_EXPORT uintptr_t AcquireVJD(uintptr_t device) {
  std::lock_guard lk(mu);
  if (!ValidDevice(device)) return Call("AcquireVJD", {device}, 0);
  if (!acquired.contains(device)) {
    Device d;
    if (!RecordPath() && UinputWritable()) {
      d.joystick = UinputJoystick::Create("Ombrel vJoy Device " + std::to_string(device));
      if (!d.joystick) return Call("AcquireVJD", {device}, 0);
    }
    acquired.emplace(device, std::move(d));
  }
  return Call("AcquireVJD", {device}, 1);
}

OMBREL_EXPORT uintptr_t RelinquishVJD(uintptr_t device) {
  std::lock_guard lk(mu);
  acquired.erase(device);
  return Call("RelinquishVJD", {device}, 0);
}

OMBREL_EXPORT uintptr_t GetVJDButtonNumber(uintptr_t device) {
  return Call("GetVJDButtonNumber", {device}, ValidDevice(device) ? kButtons : 0);
}

OMBREL_EXPORT uintptr_t GetVJDAxisExist(uintptr_t device, uintptr_t axis) {
  bool exists = ValidDevice(device) && axis >= 0x30 && axis <= 0x37;
  return Call("GetVJDAxisExist", {device, axis}, exists ? 1 : 0);
}

OMBREL_EXPORT uintptr_t SetBtn(uintptr_t pressed, uintptr_t device, uintptr_t button) {
  std::lock_guard lk(mu);
  auto it = acquired.find(device);
  bool ok = it != acquired.end() && button >= 1 && button <= static_cast<uintptr_t>(kButtons);
  if (ok && it->second.joystick) {
    ok = it->second.joystick->SetButton(static_cast<uint32_t>(button), pressed != 0);
  }
  return Call("SetBtn", {pressed, device, button}, ok ? 1 : 0);
}

OMBREL_EXPORT uintptr_t SetAxis(uintptr_t value, uintptr_t device, uintptr_t axis) {
  std::lock_guard lk(mu);
  auto it = acquired.find(device);
  bool ok = it != acquired.end() && axis >= 0x30 && axis <= 0x37;
  // The driver's value is a 32-bit signed number.
  auto v = static_cast<int32_t>(static_cast<intptr_t>(value));
  if (ok && it->second.joystick) ok = it->second.joystick->SetAxis(static_cast<uint32_t>(axis), v);
  std::string line = "SetAxis " + std::to_string(v) + Words({device, axis}) + " -> " +
                     std::to_string(ok ? 1 : 0);
  Record(line);
  return ok ? 1 : 0;
}

OMBREL_EXPORT uintptr_t ResetVJD(uintptr_t device) {
  std::lock_guard lk(mu);
  auto it = acquired.find(device);
  bool ok = it != acquired.end();
  if (ok && it->second.joystick) {
    for (uint32_t axis = 0x30; axis <= 0x37; ++axis) it->second.joystick->SetAxis(axis, kAxisMax / 2);
    for (uint32_t b = 1; b <= kButtons; ++b) it->second.joystick->SetButton(b, false);
  }
  return Call("ResetVJD", {device}, ok ? 1 : 0);
}
