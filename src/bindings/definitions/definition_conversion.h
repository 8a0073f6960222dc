// How a document becomes usable input: the canonical value forms, the activation mode and hold
// time of a default key, the binding of an action, summaries and display texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/definitions/action_definition.h"
#include "bindings/binding_model.h"

namespace ombrel::bindings {

// Trimmed, lower-cased; empty becomes "keyboard".
std::string normaliseBindingType(std::string_view type);
// Trimmed, lower-cased; empty becomes "press".
std::string normaliseActivationMode(std::string_view mode);
// Trimmed, upper-cased, blanks and repeats dropped, sorted in byte order.
std::vector<std::string> normalizeModifiers(const std::vector<std::string>& modifiers);

// The written mode when it is set and not "press"; otherwise inferred: a double tap,
// "long_hold" from 2000 ms, "hold" above 0, else "press". "press" without a default key.
std::string defaultKeyActivationMode(const std::optional<DefaultKeyBinding>& key);
// The default hold of the mode (the activation-mode table).
int64_t inferredActivationHoldDurationMs(std::string_view mode);

BindingDef convertToBindingDef(const DefaultKeyBinding& key, std::string_view category,
                               std::string_view successive_calls);
// A composite's binding (no input type), a plain action's default key, or none.
std::optional<BindingDef> convertDefault(const DefaultActionDef& action);

std::vector<ActionSummary> definitionActionSummaries(const std::vector<DefaultActionDef>& actions);

// "first → second" for a composite of two, else formatDefaultBinding of the default key.
std::string formatActionDefaultBinding(const DefaultActionDef& action);
// The input text with " (double tap)", " (hold Nms)" or " (mode words)" where they apply.
std::string formatDefaultBinding(const std::optional<DefaultKeyBinding>& key);
// "JOY1_BUTTON5", "JOY2_ROTX", "MOUSE3", "LSHIFT+F", or the key; empty without a default key.
std::string formatDefaultBindingInput(const std::optional<DefaultKeyBinding>& key);

}  // namespace ombrel::bindings
