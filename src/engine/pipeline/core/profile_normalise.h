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

#include "engine/execution/execution_config.h"
#include "engine/execution/execution_timings.h"
#include "engine/execution/execution_timings_rules.h"
#include "engine/records/profile_configuration.h"
#include "engine/execution/vjoy_mapping.h"

namespace ombrel::engine {

// Trimmed names and IDs, catalogue locales, clamped timings, sequence runs emptied when
// sequences are off, interruption mode "queue" or "halt".
PipelineProfileConfiguration normalisePipelineProfileConfiguration(PipelineProfileConfiguration c);


// The catalogue sent to the gateway for one speech locale: every entry carrying
// "translations" keeps at most that locale's translation (none for "en-US").
BindingCatalogue GatewayBindingsForSpeechLocale(const BindingCatalogue& catalogue,
                                                std::string_view speechLocale);

// The catalogue locale of a language tag ("fr-CA" gives "fr-FR"); none when unsupported.
std::optional<std::string> catalogueLocale(std::string_view tag);
// The same, "en-US" when unsupported.
std::string catalogueLocaleOrDefault(std::string_view tag);

}  // namespace ombrel::engine
