// Reading the persisted session, "session.json": what another start wrote, or whatever a
// damaged disk left there.
#pragma once

#include <string_view>

#include "app/auth/records.h"
#include "base/errors/error.h"
#include "platform/data_protection.h"

namespace ombrel::app {

// The record of the file's content: string members only (absent and null read as empty), the
// tokens stored as "protected:" and Base64 opened with the protector.
base::Result<SessionData> parsePersistedSession(std::string_view content,
                                                platform::DataProtector& protector);

}  // namespace ombrel::app
