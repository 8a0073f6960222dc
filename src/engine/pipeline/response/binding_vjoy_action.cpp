// Literal virtual-joystick action texts of manual commands ("3:btn:7", "2:axis:x:16384").
#include <charconv>

#include "base/text/quote.h"
#include "base/text/trim.h"
#include "engine/pipeline/response/binding_execution.h"
#include "engine/execution/execution_timings_rules.h"
#include "engine/execution/vjoy_axis_names.h"

namespace ombrel::engine {
namespace {

// A signed decimal integer (a leading "+" allowed), passed to the driver unchanged.
base::Result<int64_t> parseAxisValue(std::string_view text) {
  std::string_view digits = text;
  const bool plus = !digits.empty() && digits.front() == '+';
  if (plus) digits.remove_prefix(1);
  int64_t v = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, v);
  if (ec == std::errc::result_out_of_range) {
    return base::Failf("strconv.ParseInt: parsing {}: value out of range", base::Quote(text));
  }
  if (digits.empty() || (plus && digits.front() == '-') || ec != std::errc() || ptr != end) {
    return base::Failf("strconv.ParseInt: parsing {}: invalid syntax", base::Quote(text));
  }
  return v;
}

}  // namespace

base::Result<uint64_t> parseVJoyAxisID(std::string_view text) {
  const std::string_view t = base::TrimUnicodeSpace(text);
  base::Result<uint64_t> number = parseVJoyUint32(t);
  if (number) return number;
  if (base::Result<uint64_t> named = ParseAxis(t)) return named;
  return base::Fail(base::Wrapf(number.error(), "invalid axis {}", base::Quote(t)));
}

base::Error BindingExecution::executeVJoyAction(std::string_view action, const LeaseList& leases) {
  BindingLease l = lease(leases);
  struct finishOwned {
    BindingLease& l;
    ~finishOwned() {
      if (l.owned && l.lease) l.lease->finish();
    }
  } guard{l};
  if (!l.lease) return ExecutionCanceled();

  const base::Clock& clock = state_.clock ? *state_.clock : base::SystemClock();
  const base::WallTime started = clock.WallNow();
  TelemetryMetadata fields{{"action_type", "vjoy"}, {"action", std::string(action)}};
  auto done = [&](base::Error err) {
    fields["success"] = err ? "false" : "true";
    fields["duration_ms"] = std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.WallNow() - started).count());
    if (err) fields["error"] = err.Message();
    if (state_.telemetry) state_.telemetry("Action Executed", fields);
    return err;
  };

  if (!state_.vjoy) return done(base::Error::New("vJoy controller not available"));
  const std::vector<std::string> parts = splitVJoyAction(action);
  if (parts.size() < 3) {
    return done(base::Error::Format("invalid vjoy action format {}", base::Quote(action)));
  }
  base::Result<uint64_t> given = parseVJoyUint32(parts[0]);
  if (!given) {
    return done(base::Wrapf(given.error(), "invalid device ID {}", base::Quote(parts[0])));
  }
  fields["game_device_id"] = std::to_string(*given);
  const vjoyDeviceResolution dev = resolveVJoyDeviceID(*given);
  uint64_t device = *given;
  if (dev.remapped) {
    device = dev.device;
    fields["device_id"] = std::to_string(device);
    fields["original_action"] = std::string(action);
    fields["action"] = formatVJoyActionWithDeviceID(device, parts);
    fields["remapped"] = "true";
  } else if (!dev.known && dev.mappingsConfigured) {
    return done(base::Error::Format("vJoy device {} has no profile output mapping", *given));
  } else {
    fields["device_id"] = std::to_string(device);
    fields["remapped"] = "false";
  }
  if (dev.mappingsConfigured) fields["vjoy_mapping_configured"] = "true";

  VJoyController& joy = *state_.vjoy;
  if (parts[1] == "btn") {
    fields["action_type"] = "vjoy_button";
    base::Result<uint64_t> button = parseVJoyUint32(parts[2]);
    if (!button) {
      return done(base::Wrapf(button.error(), "invalid button {}", base::Quote(parts[2])));
    }
    fields["button"] = std::to_string(*button);
    fields["state"] = "press_release";
    if (base::Error err = l.lease->input([&] { return joy.SetButton(device, *button, true); })) {
      return done(err);
    }
    const auto hold =
        std::chrono::milliseconds(NormaliseBindingExecutionTimings(state_.timings).ShortPressMs);
    base::Error waited = waitActionHoldContext(l.lease->Context(), hold);
    // Released directly, so the button comes up even after the lease was taken away.
    if (base::Error rel = joy.SetButton(device, *button, false)) {
      l.lease->failedRelease();
      return done(rel);
    }
    return done(waited);
  }
  if (parts[1] == "axis") {
    fields["action_type"] = "vjoy_axis";
    if (parts.size() < 4) {
      return done(base::Error::Format("axis action requires value: {}", base::Quote(action)));
    }
    base::Result<int64_t> value = parseAxisValue(parts[3]);
    if (!value) {
      return done(base::Wrapf(value.error(), "invalid axis value {}", base::Quote(parts[3])));
    }
    fields["axis"] = parts[2];
    fields["value"] = std::to_string(*value);
    base::Result<uint64_t> axis = parseVJoyAxisID(parts[2]);
    if (!axis) return done(axis.error());
    fields["axis_id"] = std::to_string(*axis);
    return done(l.lease->input([&] { return joy.SetAxis(device, *axis, *value); }));
  }
  return done(base::Error::Format("unknown vjoy action type {}", base::Quote(parts[1])));
}

}  // namespace ombrel::engine
