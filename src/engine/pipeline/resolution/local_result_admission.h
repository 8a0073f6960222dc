// The rules a local resolver result passes before it drives input: which sources are manual,
// which run under the profile alone, which only the system assistant may carry out, and how
// key lists from cached or gateway answers are cleaned. (The source contract and the literal
// manual inputs live beside the natural command and the manual literals.)
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/records/resolve_result.h"

namespace ombrel::engine {

// "manual" or "manual_fuzzy", trimmed, in any letter case.
bool isManualSource(std::string_view source);
// "manual", "manual_fuzzy", "sequence" and "correction" results run under the profile alone.
bool localResultUsesProfileOnlyAuthority(const ResolveResult& r);
// A "vision_setup" action or a "system" source: for the system assistant, not the profile.
bool isSystemOnlyProfileResult(const ResolveResult& r);
// A manual result of the expected action type whose input kind is "literal" (no case).
bool manualResultHasLiteralInputKind(std::string_view expectedType, const ResolveResult& r);
// Each key trimmed, blank ones dropped, order kept.
std::vector<std::string> cleanKeyCombo(const std::vector<std::string>& keys);

}  // namespace ombrel::engine
