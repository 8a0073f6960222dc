// The bytes of "action_log.json": one compact JSON array of entries, newest first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "engine/records/action_log_entry.h"

namespace ombrel::app {

// Fails unless the text is a JSON array whose every element reads as an entry.
base::Result<std::vector<engine::ActionLogEntry>> parseActionLogEntries(std::string_view bytes);
base::Result<std::string> encodeActionLogEntries(const std::vector<engine::ActionLogEntry>& entries);

}  // namespace ombrel::app
