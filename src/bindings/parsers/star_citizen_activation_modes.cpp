#include "bindings/parsers/star_citizen_activation_modes.h"

#include <atomic>

#include "base/text/unicode.h"
#include "bindings/definitions/definition_conversion.h"

namespace ombrel::bindings {
namespace {

std::atomic<std::shared_ptr<const StarCitizenActivationModes>>& Table() {
  static std::atomic<std::shared_ptr<const StarCitizenActivationModes>> table{
      std::make_shared<const StarCitizenActivationModes>()};
  return table;
}

}  // namespace

std::shared_ptr<const StarCitizenActivationModes> starCitizenActivationModes() {
  return Table().load();
}

void storeStarCitizenActivationModes(std::shared_ptr<const StarCitizenActivationModes> table) {
  if (!table) table = std::make_shared<const StarCitizenActivationModes>();
  Table().store(std::move(table));
}

std::shared_ptr<const StarCitizenActivationModes> makeStarCitizenActivationModes(
    const std::vector<DefaultActionDef>& actions) {
  auto table = std::make_shared<StarCitizenActivationModes>();
  for (const DefaultActionDef& a : actions) {
    if (a.DefaultKey) (*table)[base::TrimLower(a.ID)] = defaultKeyActivationMode(a.DefaultKey);
  }
  return table;
}

}  // namespace ombrel::bindings
