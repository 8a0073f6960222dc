#include "engine/pipeline/response/binding_execution.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/text/quote.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "engine/interfaces/capabilities.h"
#include "engine/execution/execution_timings_rules.h"
#include "engine/pipeline/core/text.h"

namespace ombrel::engine {
namespace {


// Finishes a lease this operation began, however it returns.
struct ownedLeaseGuard {
  BindingLease& l;
  ~ownedLeaseGuard() {
    if (l.owned && l.lease) l.lease->finish();
  }
};

}  // namespace

BindingExecution::BindingExecution(bindingExecutionState state,
                                   std::function<std::shared_ptr<actionExecutionLease>()> begin,
                                   base::RandomSource& random)
    : state_(std::move(state)), begin_(std::move(begin)), random_(random) {}

BindingLease BindingExecution::lease(const LeaseList& leases) {
  return bindingExecutionLease(leases, begin_);
}

// --- Lookups ---

bool BindingExecution::hasKnownBindingAction(std::string_view actionID) const {
  const std::string id(base::TrimUnicodeSpace(actionID));
  return !id.empty() && state_.bindings.contains(id);
}

std::optional<BindingDef> BindingExecution::bindingDefForAction(std::string_view actionID) const {
  const std::string id(base::TrimUnicodeSpace(actionID));
  if (id.empty()) return std::nullopt;
  auto it = state_.bindingDefs.find(id);
  if (it == state_.bindingDefs.end()) return std::nullopt;
  return it->second;
}

std::optional<BindingDef> BindingExecution::bindingDefFallback(std::string_view actionID) const {
  const std::string id(base::TrimUnicodeSpace(actionID));
  auto it = state_.bindingDefCandidates.find(id);
  if (id.empty() || it == state_.bindingDefCandidates.end()) return std::nullopt;
  for (const BindingDef& candidate : it->second) {
    if (base::TrimLower(candidate.Type) != "vjoy") return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> BindingExecution::actionDescriptionForReceipt(
    std::string_view actionID) const {
  const std::string id(base::TrimUnicodeSpace(actionID));
  auto it = state_.bindings.find(id);
  if (id.empty() || it == state_.bindings.end() || !it->second.is_object()) return std::nullopt;
  auto d = it->second.find("description");
  if (d == it->second.end() || !d->is_string()) return std::nullopt;
  std::string description(base::TrimUnicodeSpace(d->get_ref<const std::string&>()));
  if (description.empty()) return std::nullopt;
  return description;
}

std::string BindingExecution::actionNameForReceipt(std::string_view actionID) const {
  if (auto d = actionDescriptionForReceipt(actionID)) return *d;
  return std::string(base::TrimUnicodeSpace(actionID));
}

// --- Executing ---

BindingExecution::Result BindingExecution::executeKnownBindingActionWithReceipt(
    std::string_view actionID, int64_t requestedMs, const LeaseList& leases) {
  const std::string id(base::TrimUnicodeSpace(actionID));
  Result r;
  r.actionName = actionNameForReceipt(id);
  std::optional<BindingDef> def = bindingDefForAction(id);
  if (!def) {
    r.err = base::Error::New("binding definition unavailable");
    return r;
  }
  Summary s = executeBindingDefWithDurationForReceipt(id, requestedMs, leases, *def);
  r.inputSummary = std::move(s.inputSummary);
  r.err = std::move(s.err);
  return r;
}

BindingExecution::Summary BindingExecution::executeBindingDefWithDurationForReceipt(
    std::string_view actionID, int64_t requestedMs, const LeaseList& leases,
    const BindingDef& def) {
  BindingLease l = lease(leases);
  ownedLeaseGuard guard{l};
  if (!l.lease) return {"", ExecutionCanceled()};
  const LeaseList held{l.lease};
  const std::string type = base::TrimLower(def.Type);
  if (type == "vjoy") return executeVJoyBindingDefWithDurationMsForReceipt(actionID, requestedMs, held, def);

  if (type == "mouse") {
    const auto hold = effectiveBindingHoldDuration(requestedMs, def.HoldDurationMs, def.ActivationMode);
    base::Result<std::string> button = mouseButtonFromBindingDef(def);
    if (!button) return {"", button.error()};
    base::Error err;
    if (hold <= std::chrono::nanoseconds::zero()) {
      err = l.lease->input([&] { return state_.executor->MouseClick(*button); });
    } else {
      err = executeHeldMouseButton(*button, hold, held);
    }
    if (err) return {"", err};
    return {mouseInputSummary(*button), {}};
  }

  if (type == "keyboard" || type.empty()) {
    base::Result<std::vector<std::string>> keys = bindingDefKeyCombo(def);
    if (!keys) return {"", keys.error()};
    const auto hold = effectiveBindingHoldDuration(requestedMs, def.HoldDurationMs, def.ActivationMode);
    base::Error err;
    if (hold <= std::chrono::nanoseconds::zero()) {
      err = l.lease->input([&] { return state_.executor->KeyCombo(*keys); });
    } else {
      err = executeHeldKeyCombo(*keys, hold, held);
    }
    if (err) return {"", err};
    return {joinKeyCombo(*keys), {}};
  }
  return {"", base::Error::Format("unsupported binding type {}", base::Quote(def.Type))};
}

base::Error BindingExecution::executeHeldKeyCombo(const std::vector<std::string>& keys,
                                                  std::chrono::nanoseconds hold,
                                                  const LeaseList& leases) {
  BindingLease l = lease(leases);
  ownedLeaseGuard guard{l};
  if (!l.lease) return ExecutionCanceled();
  if (keys.empty()) return {};
  InputInjector& injector = *state_.executor;
  // Pressed key by key, each key alone would pass the policy; the combination is what counts.
  TRY(CheckKeyComboOf(injector, keys));
  std::vector<std::string> pressed;
  auto releasePressed = [&](base::Error result) {
    if (base::Error rel = releaseKeysReverse(injector, pressed)) {
      l.lease->failedRelease();
      return rel;
    }
    return result;
  };
  for (const std::string& key : keys) {
    if (!l.lease->allowed()) return releasePressed(ExecutionCanceled());
    if (base::Error err = l.lease->input([&] { return injector.PressKey(key); })) {
      return releasePressed(err);
    }
    pressed.push_back(key);
  }
  base::Error waited = waitActionHoldContext(l.lease->Context(),
                                             DigitalHoldExecutionDuration(hold, random_));
  return releasePressed(waited);
}

base::Error BindingExecution::executeHeldMouseButton(const std::string& button,
                                                     std::chrono::nanoseconds hold,
                                                     const LeaseList& leases) {
  BindingLease l = lease(leases);
  ownedLeaseGuard guard{l};
  if (!l.lease) return ExecutionCanceled();
  InputInjector& injector = *state_.executor;
  TRY(l.lease->input([&] { return injector.MouseDown(button); }));
  base::Error waited = waitActionHoldContext(l.lease->Context(),
                                             DigitalHoldExecutionDuration(hold, random_));
  if (base::Error rel = injector.MouseUp(button)) {
    l.lease->failedRelease();
    return rel;
  }
  return waited;
}

BindingExecution::Summary BindingExecution::executeVJoyBindingDefWithDurationMsForReceipt(
    std::string_view actionID, int64_t requestedMs, const LeaseList& leases,
    const BindingDef& def) {
  BindingLease l = lease(leases);
  ownedLeaseGuard guard{l};
  if (!l.lease) return {"", ExecutionCanceled()};
  const LeaseList held{l.lease};
  // A keyboard or mouse candidate of the same action stands in when the joystick cannot act.
  auto fallbackOr = [&](base::Error err) -> Summary {
    if (std::optional<BindingDef> fb = bindingDefFallback(actionID)) {
      return executeBindingDefWithDurationForReceipt(actionID, requestedMs, held, *fb);
    }
    return {"", std::move(err)};
  };
  if (!state_.vjoy) return fallbackOr(base::Error::New("vJoy controller not available"));
  if (def.DeviceID < 1) return {"", base::Error::New("vJoy binding missing device ID")};
  const auto given = static_cast<uint64_t>(def.DeviceID);
  vjoyDeviceResolution dev = resolveVJoyDeviceID(given);
  if (!dev.remapped && !dev.known) {
    if (bindingDefFallback(actionID)) return fallbackOr({});
    if (dev.mappingsConfigured) {
      return {"", base::Error::Format("vJoy device {} has no profile output mapping", given)};
    }
    dev.device = given;
  }
  if (def.Button < 1) {
    if (!base::TrimUnicodeSpace(def.Axis).empty()) {
      return {"", base::Error::New("vJoy axis binding requires an explicit target value")};
    }
    return {"", base::Error::New("vJoy binding missing button or axis")};
  }
  const auto button = static_cast<uint64_t>(def.Button);
  VJoyController& joy = *state_.vjoy;
  if (base::Error err = l.lease->input([&] { return joy.SetButton(dev.device, button, true); })) {
    return fallbackOr(err);
  }
  VJoyButtonHold hold =
      vjoyButtonExecutionDuration(state_.timings, requestedMs, def.HoldDurationMs, def.ActivationMode);
  const auto duration = hold.explicit_hold ? DigitalHoldExecutionDuration(hold.duration, random_)
                                           : hold.duration;
  base::Error waited = waitActionHoldContext(l.lease->Context(), duration);
  if (base::Error rel = joy.SetButton(dev.device, button, false)) {
    l.lease->failedRelease();
    return {"", rel};
  }
  return {fmt::format("vJoy {} button {}", dev.device, button), waited};
}

// --- Virtual-joystick devices and texts ---

vjoyDeviceResolution BindingExecution::resolveVJoyDeviceID(uint64_t gameDevice) const {
  vjoyDeviceResolution r;
  r.mappingsConfigured = state_.vjoyMappingsSet;
  if (auto it = state_.vjoyMappings.find(gameDevice); it != state_.vjoyMappings.end()) {
    r.device = it->second;
    r.remapped = true;
    r.known = true;
    return r;
  }
  r.device = gameDevice;
  r.known = state_.vjoyOutputDevices.contains(gameDevice);
  return r;
}

std::string BindingExecution::vjoyActionInputSummary(std::string_view action) const {
  const std::vector<std::string> parts = splitVJoyAction(base::TrimUnicodeSpace(action));
  if (parts.size() < 3) return "";
  base::Result<uint64_t> given = parseVJoyUint32(parts[0]);
  if (!given) return "";
  const uint64_t device = resolveVJoyDeviceID(*given).device;
  if (parts[1] == "btn") return fmt::format("vJoy {} button {}", device, parts[2]);
  if (parts[1] == "axis") {
    if (parts.size() == 4) return fmt::format("vJoy {} axis {} = {}", device, parts[2], parts[3]);
    return fmt::format("vJoy {} axis {}", device, parts[2]);
  }
  return "";
}

void BindingExecution::enrichResolvedActionTelemetry(TelemetryMetadata& fields,
                                                     const ResolveResult& result) const {
  if (base::TrimLower(result.ActionType) == "vjoy" &&
      enrichVJoyActionTelemetry(fields, result.Action, "")) {
    return;
  }
  if (std::optional<BindingDef> def = bindingDefForAction(result.Action)) {
    if (base::TrimLower(def->Type) == "vjoy") enrichVJoyBindingTelemetry(fields, *def);
  }
}

void BindingExecution::enrichVJoyBindingTelemetry(TelemetryMetadata& fields,
                                                  const BindingDef& def) const {
  if (def.DeviceID < 1 || def.Button < 1) return;
  enrichVJoyActionTelemetry(fields, fmt::format("{}:btn:{}", def.DeviceID, def.Button), "vjoy_");
}

bool BindingExecution::enrichVJoyActionTelemetry(TelemetryMetadata& fields,
                                                 std::string_view action,
                                                 std::string_view prefix) const {
  const std::vector<std::string> parts = splitVJoyAction(action);
  if (parts.size() < 3) return false;
  base::Result<uint64_t> given = parseVJoyUint32(parts[0]);
  if (!given) return false;
  const vjoyDeviceResolution dev = resolveVJoyDeviceID(*given);
  fields["game_device_id"] = std::to_string(*given);
  fields["device_id"] = std::to_string(dev.device);
  fields["remapped"] = dev.remapped ? "true" : "false";
  if (dev.mappingsConfigured) fields["vjoy_mapping_configured"] = "true";
  const std::string actionKey = std::string(prefix) + "action";
  if (!fields.contains(actionKey)) fields[actionKey] = std::string(action);
  if (dev.remapped) {
    fields[std::string(prefix) + "original_action"] = std::string(action);
    fields[actionKey] = formatVJoyActionWithDeviceID(dev.device, parts);
  }
  return true;
}

// --- Free functions ---

base::Error releaseKeysReverse(InputInjector& injector, const std::vector<std::string>& keys) {
  base::Error first;
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    base::Error err = injector.ReleaseKey(*it);
    if (err && !first) first = std::move(err);
  }
  return first;
}

base::Result<std::vector<std::string>> bindingDefKeyCombo(const BindingDef& def) {
  std::vector<std::string> keys;
  for (const std::string& m : def.Modifiers) {
    std::string_view t = base::TrimUnicodeSpace(m);
    if (!t.empty()) keys.emplace_back(t);
  }
  std::string_view key = base::TrimUnicodeSpace(def.Key);
  if (key.empty()) return base::Fail(base::Error::New("keyboard binding missing key"));
  keys.emplace_back(key);
  return keys;
}

base::Result<std::string> mouseButtonFromBindingDef(const BindingDef& def) {
  std::string_view key = base::TrimUnicodeSpace(def.Key);
  if (!key.empty()) return std::string(key);
  switch (def.Button) {
    case 1: return std::string("left");
    case 2: return std::string("right");
    case 3: return std::string("middle");
    case 4:
    case 5: return fmt::format("button{}", def.Button);
    default: return base::Fail(base::Error::New("mouse binding missing supported button"));
  }
}

std::string mouseInputSummary(std::string_view button) {
  const std::string b = base::TrimLower(button);
  if (b == "left") return "Mouse button 1";
  if (b == "right") return "Mouse button 2";
  if (b == "middle") return "Mouse button 3";
  std::string_view rest = b;
  if (rest.starts_with("button")) rest = base::TrimUnicodeSpace(rest.substr(6));
  if (rest.empty()) return "";
  return "Mouse button " + std::string(rest);
}

std::vector<std::string> splitVJoyAction(std::string_view action) {
  std::vector<std::string> parts;
  while (parts.size() < 3) {
    size_t colon = action.find(':');
    if (colon == std::string_view::npos) break;
    parts.emplace_back(action.substr(0, colon));
    action.remove_prefix(colon + 1);
  }
  parts.emplace_back(action);
  return parts;
}

std::string formatVJoyActionWithDeviceID(uint64_t device, const std::vector<std::string>& parts) {
  std::string out = fmt::format("{}:{}:{}", device, parts.size() > 1 ? parts[1] : "",
                                parts.size() > 2 ? parts[2] : "");
  if (parts.size() > 3) out += ":" + parts[3];
  return out;
}

base::Result<uint64_t> parseVJoyUint32(std::string_view text) {
  uint32_t v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || ec == std::errc::result_out_of_range) {
    return base::Failf("strconv.ParseUint: parsing {}: {}", base::Quote(text),
                       text.empty() ? "invalid syntax" : "value out of range");
  }
  if (ec != std::errc() || ptr != end) {
    return base::Failf("strconv.ParseUint: parsing {}: invalid syntax", base::Quote(text));
  }
  return static_cast<uint64_t>(v);
}

}  // namespace ombrel::engine
