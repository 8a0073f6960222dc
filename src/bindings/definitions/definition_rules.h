// Normalisation and validation of a document's actions, the translation filter and the checks
// of default keys.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "bindings/definitions/action_definition.h"

namespace ombrel::bindings {

// The only keys allowed in a definition's translations, compared as written.
inline constexpr std::array<std::string_view, 6> kTranslationLocales = {
    "de-DE", "en-US", "es-ES", "fr-FR", "it-IT", "pt-BR"};

// ^[a-zA-Z0-9_-]{1,64}$
bool validGameID(std::string_view id);

// Normalises the list in place (identifiers, types and children trimmed, types lower-cased,
// empty categories "uncategorized", successive-call policies canonical, translations filtered)
// and returns the first rule violation; translation warnings are appended to warnings.
base::Error normaliseAndValidateActions(std::vector<DefaultActionDef>& actions,
                                        std::vector<std::string>& warnings);

// The valid trimmed translations (empty for none); one warning per dropped entry.
std::map<std::string, std::string> validTranslations(
    std::string_view action_id, const std::map<std::string, std::string>& translations,
    std::vector<std::string>& warnings);

// The first default-key rule violation.
base::Error validateDefinitionDefaultKeys(const std::vector<DefaultActionDef>& actions);

}  // namespace ombrel::bindings
