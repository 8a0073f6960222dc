// Lines of the system assistant's chat.
#pragma once

#include <string>
#include <vector>

#include "base/errors/error.h"
#include "engine/json/json_fwd.h"

namespace ombrel::engine {

struct SystemChatEntry {
  std::string ID{};         // "id", a random UUID
  std::string OwnerID{};    // "ownerId"
  std::string Role{};       // "role": "user" or "assistant"
  std::string Text{};       // "text"
  std::string Source{};     // "source"
  std::string Timestamp{};  // "timestamp", RFC 3339 with nanoseconds
  std::string Status{};     // "status", omitted when empty
};

struct SystemChatSnapshot {
  std::string OwnerID{};                  // "ownerId"
  std::vector<SystemChatEntry> Entries{}; // "entries"
};

void WriteJson(base::JsonWriter& w, const SystemChatEntry& v);
void WriteJson(base::JsonWriter& w, const SystemChatSnapshot& v);

}  // namespace ombrel::engine
