// Normalisation of a profile configuration before the pipeline publishes it, and the small
// mappings it is built from.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/execution_timings.h"
#include "engine/profile_configuration.h"
#include "engine/vjoy_mapping.h"

namespace ombrel::engine {

// Defaults for 0 or less (25, 80, 2000 ms), then clamped to 10..250, 20..1000 and
// 250..10000 ms, with short raised to instant and long to short.
BindingExecutionTimings NormaliseBindingExecutionTimings(BindingExecutionTimings t);

// Trimmed names and IDs, catalogue locales, clamped timings, sequence runs emptied when
// sequences are off, interruption mode "queue" or "halt".
PipelineProfileConfiguration normalisePipelineProfileConfiguration(PipelineProfileConfiguration c);

struct pipelineVJoyMappings {
  std::map<uint64_t, uint64_t> remap;  // game device to own device
  std::set<uint64_t> outputDevices;    // own devices in use
  bool used = false;
};
pipelineVJoyMappings normalisePipelineVJoyMappings(const std::vector<VJoyDeviceMapping>& mappings);

// Trimmed, non-empty action IDs.
std::set<std::string> confirmationActionSet(const std::vector<std::string>& actionIDs);

// "queue" when the text says so (any case), otherwise "halt".
std::string normaliseSequenceInterruptionMode(std::string_view mode);

// The catalogue sent to the gateway for one speech locale: every entry carrying
// "translations" keeps at most that locale's translation (none for "en-US").
BindingCatalogue GatewayBindingsForSpeechLocale(const BindingCatalogue& catalogue,
                                                std::string_view speechLocale);

// The catalogue locale of a language tag ("fr-CA" gives "fr-FR"); none when unsupported.
std::optional<std::string> catalogueLocale(std::string_view tag);
// The same, "en-US" when unsupported.
std::string catalogueLocaleOrDefault(std::string_view tag);

// Lower-case hexadecimal SHA-256 of the content's JSON form; empty for no content.
std::string ContentIdentity(const std::optional<ResolveContent>& content);

}  // namespace ombrel::engine
