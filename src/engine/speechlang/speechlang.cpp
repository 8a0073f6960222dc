#include "engine/speechlang/speechlang.h"

#include "base/text/trim.h"
#include "base/text/unicode.h"

namespace ombrel::speechlang {

const std::array<Language, 6> SupportedLanguages{{
    {"en", "en-US", "English", "English"},
    {"fr", "fr-FR", "French", "Français"},
    {"es", "es-ES", "Spanish", "Español"},
    {"de", "de-DE", "German", "Deutsch"},
    {"it", "it-IT", "Italian", "Italiano"},
    {"pt", "pt-BR", "Brazilian Portuguese", "Português do Brasil"},
}};

const std::map<std::string, std::string> Greetings{
    {"en", "System initialized, standing by for commands"},
    {"fr", "Système initialisé, en attente de vos commandes"},
    {"es", "Sistema inicializado, esperando tus órdenes"},
    {"de", "System initialisiert, bereit für Befehle"},
    {"it", "Sistema inizializzato, in attesa dei tuoi comandi"},
    {"pt", "Sistema inicializado, aguardando seus comandos"},
};

namespace {

const Language* Find(std::string_view tag) {
  std::string lower = base::ToLowerSimple(base::TrimUnicodeSpace(tag));
  if (size_t cut = lower.find_first_of("-_"); cut != std::string::npos) lower.resize(cut);
  for (const Language& l : SupportedLanguages) {
    if (l.Code == lower) return &l;
  }
  return nullptr;
}

}  // namespace

Normalized Normalize(std::string_view tag) {
  if (const Language* l = Find(tag)) return {l->Code, true};
  return {};
}

std::string NormalizeOrDefault(std::string_view tag) {
  if (const Language* l = Find(tag)) return l->Code;
  return "en";
}

Lookup Get(std::string_view tag) {
  if (const Language* l = Find(tag)) return {*l, true};
  return {};
}

std::string Locale(std::string_view tag) {
  if (const Language* l = Find(tag)) return l->Locale;
  return SupportedLanguages.front().Locale;
}

bool Supports(std::span<const std::string> tags, std::string_view tag) {
  const Language* want = Find(tag);
  if (!want) return false;
  for (const std::string& t : tags) {
    if (Find(t) == want) return true;
  }
  return false;
}

}  // namespace ombrel::speechlang
