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

// Bounds of one entry given to the log: its phrase, and the entry as stored. With the retention's
// entry count they keep the file well below what its reader takes.
inline constexpr size_t kActionLogPhraseMaxBytes = 4096;
inline constexpr size_t kActionLogEntryMaxBytes = 256u << 10;
// "action log phrase exceeds %d bytes" / "action log entry exceeds %d bytes".
base::Error checkActionLogEntryBounds(const engine::ActionLogEntry& entry);

}  // namespace ombrel::app
