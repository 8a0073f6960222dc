#include <fmt/format.h>

#include "platform/capture/capture_backend.h"

namespace ombrel::platform::capture {
namespace {

const char* CodeName(DuplicationCode code) {
  switch (code) {
    case DuplicationCode::kInvalidCall: return "DXGI_ERROR_INVALID_CALL";
    case DuplicationCode::kNotFound: return "DXGI_ERROR_NOT_FOUND";
    case DuplicationCode::kUnsupported: return "DXGI_ERROR_UNSUPPORTED";
    case DuplicationCode::kDeviceRemoved: return "DXGI_ERROR_DEVICE_REMOVED";
    case DuplicationCode::kDeviceHung: return "DXGI_ERROR_DEVICE_HUNG";
    case DuplicationCode::kDeviceReset: return "DXGI_ERROR_DEVICE_RESET";
    case DuplicationCode::kAccessLost: return "DXGI_ERROR_ACCESS_LOST";
    case DuplicationCode::kWaitTimeout: return "DXGI_ERROR_WAIT_TIMEOUT";
    case DuplicationCode::kAccessDenied: return "DXGI_ERROR_ACCESS_DENIED";
    case DuplicationCode::kInvalidArg: return "E_INVALIDARG";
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
