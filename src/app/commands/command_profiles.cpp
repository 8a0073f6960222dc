#include "app/commands/command_profiles.h"

#include "base/crypto/uuid.h"

namespace ombrel::app {

bool IsProfileIDForm(std::string_view id) {
  base::Result<base::UUID> u = base::ParseUUID(id);
  return u && u->String() == id;
}

}  // namespace ombrel::app
