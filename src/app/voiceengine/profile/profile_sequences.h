// A profile's timed sequences as the engine runs them: which sequences apply, the runnable
// steps of each, and the key lists and hold times the sequence runner presses actions with.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/profiles/profile.h"
#include "engine/records/binding_def.h"
#include "engine/records/profile_configuration.h"

namespace ombrel::app {

// Manual sequences (a blank source counts as manual), and learned ones when the profile lets
// learned sequences run; any other source never applies.
std::vector<Sequence> applicableSequences(const Profile& profile);

// Keyboard bindings with a key: the action's non-blank modifiers, then its key, all trimmed.
std::map<std::string, std::vector<std::string>> sequenceBindingMap(const engine::BindingDefMap& bindings);
// Each binding's positive hold, else its activation mode's default when that is positive.
std::map<std::string, int64_t> bindingDurationMap(const engine::BindingDefMap& bindings);

// Enabled sequences by ID (a later one with the same ID wins), with the spoken start and end
// lines as first and last steps.
engine::SequenceRunMap convertProfileSequenceRuns(const std::vector<Sequence>& sequences);

}  // namespace ombrel::app
