// An action-definition document as block YAML: keys of each record in declared order,
// optional keys left out when empty or absent ("key" of a default key always written),
// translation locales in ascending order. Texts that would read back as another kind (empty,
// "null", "true", "12") are double-quoted.
#pragma once

#include <string>

#include "base/errors/error.h"
#include "bindings/definitions/action_definition.h"

namespace ombrel::bindings {

base::Result<std::string> encodeDefinitionYAML(const ActionDefaultMap& doc);

}  // namespace ombrel::bindings
