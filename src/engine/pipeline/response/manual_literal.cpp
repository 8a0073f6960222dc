#include "engine/pipeline/response/manual_literal.h"

#include <array>
#include <charconv>
#include <string_view>

#include "base/text/split.h"
#include "base/text/trim.h"
#include "engine/pipeline/core/text.h"

namespace ombrel::engine {
namespace {

bool manualSource(const ResolveResult& r) {
  const std::string source = base::TrimmedLowerASCII(r.Source);
  return source == "manual" || source == "manual_fuzzy";
}

// A manual result whose input kind is kind, compared without case.
bool manualOfKind(const ResolveResult& r, std::string_view kind) {
  return manualSource(r) && base::TrimmedLowerASCII(r.InputKind) == kind;
}

std::optional<uint64_t> positiveU32(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v == 0 || v > 0xFFFFFFFFull) {
    return std::nullopt;
  }
  return v;
}

}  // namespace

bool ManualOnlyResultAllowed(const ResolveResult& r) {
  return r.Matched && !base::TrimmedUnicode(r.Action).empty() && manualSource(r);
}

std::optional<std::vector<std::string>> explicitManualLiteralCombo(const ResolveResult& r) {
  const std::string type = base::TrimmedLowerASCII(r.ActionType);
  if (!manualOfKind(r, "literal") || (type != "key" && type != "keyboard" && type != "key_press")) {
    return std::nullopt;
  }
  std::vector<std::string> keys;
  for (const auto& part : base::Split(r.Action, '+')) {
    std::string key = base::TrimmedUnicode(part);
    if (!key.empty()) keys.push_back(std::move(key));
  }
  if (keys.empty()) return std::nullopt;
  return keys;
}

// A manual command of the action type whose input kind is "literal".
bool manualLiteralOfType(const ResolveResult& r, std::string_view type) {
  return manualOfKind(r, "literal") && base::TrimmedLowerASCII(r.ActionType) == type;
}

std::optional<std::string> explicitManualLiteralMouseButton(const ResolveResult& r) {
  if (!manualLiteralOfType(r, "mouse")) return std::nullopt;
  static constexpr std::array<std::string_view, 5> kButtons{"left", "right", "middle", "button4",
                                                            "button5"};
  const std::string button = base::TrimmedLowerASCII(r.Action);
  for (auto b : kButtons) {
    if (b == button) return button;
  }
  return std::nullopt;
}

std::optional<std::string> explicitManualLiteralVJoyButton(const ResolveResult& r) {
  if (!manualLiteralOfType(r, "vjoy")) return std::nullopt;
  std::string spec = base::TrimmedUnicode(r.Action);
  if (!parseVJoyButtonSpec(spec)) return std::nullopt;
  return spec;
}

std::optional<vjoyButtonSpec> parseVJoyButtonSpec(const std::string& spec) {
  std::vector<std::string> parts = base::Split(spec, ':');
  if (parts.size() != 3 || parts[1] != "btn") return std::nullopt;
  auto device = positiveU32(parts[0]);
  auto button = positiveU32(parts[2]);
  if (!device || !button) return std::nullopt;
  return vjoyButtonSpec{*device, *button};
}

}  // namespace ombrel::engine
