#include <fmt/format.h>

#include "platform/capture/capture_backend.h"

namespace ombrel::platform::capture {
namespace {

// In the words of the X11 back-ends that report them.
const char* CodeName(DuplicationCode code) {
  switch (code) {
    case DuplicationCode::kInvalidCall: return "invalid call";
    case DuplicationCode::kNotFound: return "no such display";
    case DuplicationCode::kUnsupported: return "not supported by the display server";
    case DuplicationCode::kDeviceRemoved: return "the display is gone";
    case DuplicationCode::kDeviceHung: return "the display server stopped answering";
    case DuplicationCode::kDeviceReset: return "the display was reset";
    case DuplicationCode::kAccessLost: return "the display changed";
    case DuplicationCode::kWaitTimeout: return "no new frame in time";
    case DuplicationCode::kAccessDenied: return "refused by the display server";
    case DuplicationCode::kInvalidArg: return "invalid argument";
  }
  return "unknown";
}

}  // namespace

std::string DuplicationError::Message() const {
  return fmt::format("{} failed: {} (0x{:08X})", step_, CodeName(code_),
                     static_cast<uint32_t>(code_));
}

base::Error DuplicationFailure(std::string step, DuplicationCode code) {
  return base::Error(std::make_shared<DuplicationError>(std::move(step), code));
}

bool HasDuplicationCode(const base::Error& err, DuplicationCode code) {
  if (!err) return false;
  if (auto* d = dynamic_cast<const DuplicationError*>(err.detail()); d && d->code() == code) {
    return true;
  }
  for (const base::Error& c : err.Causes()) {
    if (HasDuplicationCode(c, code)) return true;
  }
  return false;
}

}  // namespace ombrel::platform::capture
