// The fields a profile update may copy by JSON key: every field of the record except the nine
// the services own ("id", "accountId", "gameAssociationId", "active", "linkedExecutables",
// "automaticDiscoveryConfigured", "packConfirmationState", "createdAt", "updatedAt").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/profiles/profile.h"

namespace ombrel::app {

// The 42 keys, in the record's order. An allow-list: a field added to the record is not
// editable until it is put here or among the owned keys below.
const std::vector<std::string>& editableProfileFieldKeys();
// The nine keys only the services write.
const std::vector<std::string>& serviceOwnedProfileFieldKeys();
bool isEditableProfileField(std::string_view key);
// Copies the field at key from src into dst; false (nothing copied) for a key not in the table.
bool copyEditableProfileField(std::string_view key, const Profile& src, Profile& dst);

}  // namespace ombrel::app
