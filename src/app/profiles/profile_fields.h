// The fields a profile update may copy by JSON key: every field of the record except the nine
// the services own ("id", "accountId", "gameAssociationId", "active", "linkedExecutables",
// "automaticDiscoveryConfigured", "packConfirmationState", "createdAt", "updatedAt").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/profiles/profile.h"

namespace ombrel::app {

// The 42 keys, in the record's order.
const std::vector<std::string>& editableProfileFieldKeys();
bool isEditableProfileField(std::string_view key);
// Copies the field at key from src into dst; false (nothing copied) for a key not in the table.
bool copyEditableProfileField(std::string_view key, const Profile& src, Profile& dst);

}  // namespace ombrel::app
