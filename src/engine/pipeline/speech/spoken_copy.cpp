// The spoken copy: the engine's own short messages in the six speech languages. Built once
// from the key list and one text list per locale in the same order; read without a lock.
#include "engine/pipeline/speech/spoken_copy.h"

#include <array>
#include <map>

#include "engine/speechlang/speechlang.h"

namespace ombrel::engine {
namespace {

constexpr size_t kKeyCount = 41;

const std::array<const char*, kKeyCount> kKeys = {
    "pending_system_action_expired",
    "no_manual_action_found",
    "no_matching_command_found",
    "voice_commands_require_account",
    "server_unavailable",
    "upgrade_required",
    "action_not_bound_unverified_disabled",
    "action_not_bound",
    "unverified_disabled",
    "sequence_drafting_disabled",
    "canceled",
    "command_failed",
    "command_no_longer_available",
    "done",
    "going_to_sleep",
    "listening",
    "profile_name_required",
    "profile_switch_unavailable",
    "profile_switch_failed",
    "switching_profile",
    "no_active_profile",
    "binding_set_name_required",
    "binding_set_switch_unavailable",
    "binding_set_switch_failed",
    "binding_set_switched",
    "paused",
    "mic_muted",
    "mic_unmuted",
    "volume_up",
    "volume_down",
    "opening_settings",
    "opening_profile_creation",
    "hiding_to_tray",
    "game_mode_on",
    "use_system_chat",
    "system_commands_require_account",
    "system_command_unavailable",
    "system_command_not_understood",
    "system_command_not_available",
    "please_confirm",
    "please_say_yes_or_no",
};

const std::array<const char*, kKeyCount> kEnUS = {
    "Pending system action expired",
    "No manual action found",
    "No matching command found",
    "Voice commands require an account",
    "I couldn't reach the server",
    "Please update Ombrel to continue using voice commands",
    "That action is not in your bindings, and unverified actions are disabled",
    "That action is not in your bindings",
    "Unverified actions are disabled for this profile",
    "AI sequence drafting is disabled for this profile",
    "Canceled",
    "Command failed",
    "That command is no longer available",
    "Done",
    "Going to sleep",
    "Listening",
    "Which profile should I switch to",
    "Profile switching is unavailable",
    "I couldn't switch profiles",
    "Switching to %s",
    "No active profile selected",
    "Which binding set should I switch to",
    "Binding set switching is unavailable",
    "I couldn't switch bindings",
    "Switched to %s bindings",
    "Paused",
    "Mic muted",
    "Mic unmuted",
    "Volume up",
    "Volume down",
    "Opening settings",
    "Opening profile creation",
    "Hiding to tray",
    "Game mode on",
    "Use Chat To Ombrel for Ombrel system commands",
    "System commands require an account",
    "System command unavailable",
    "System command not understood",
    "System command not available",
    "Please confirm",
    "Please say yes or no",
};

const std::array<const char*, kKeyCount> kfrFR = {
    "L'action système en attente a expiré",
    "Aucune action manuelle trouvée",
    "Aucune commande correspondante trouvée",
    "Les commandes vocales nécessitent un compte",
    "Je n'ai pas pu joindre le serveur",
    "Veuillez mettre à jour Ombrel pour continuer à utiliser les commandes vocales",
    "Cette action ne figure pas dans vos raccourcis et les actions non vérifiées sont désactivées",
    "Cette action ne figure pas dans vos raccourcis",
    "Les actions non vérifiées sont désactivées pour ce profil",
    "La création de séquences par l'IA est désactivée pour ce profil",
    "Annulé",
    "Échec de la commande",
    "Cette commande n'est plus disponible",
    "Terminé",
    "Mise en veille",
    "À l'écoute",
    "Vers quel profil dois-je basculer",
    "Le changement de profil est indisponible",
    "Je n'ai pas pu changer de profil",
    "Passage au profil %s",
    "Aucun profil actif sélectionné",
    "Vers quel ensemble de raccourcis dois-je basculer",
    "Le changement d'ensemble de raccourcis est indisponible",
    "Je n'ai pas pu changer les raccourcis",
    "Raccourcis remplacés par %s",
    "En pause",
    "Micro coupé",
    "Micro activé",
    "Volume augmenté",
    "Volume diminué",
    "Ouverture des paramètres",
    "Ouverture de la création de profil",
    "Réduction dans la zone de notification",
    "Mode jeu activé",
    "Utilisez Chat To Ombrel pour les commandes système de Ombrel",
    "Les commandes système nécessitent un compte",
    "Commande système indisponible",
    "Commande système non comprise",
    "Commande système non disponible",
    "Veuillez confirmer",
    "Veuillez dire oui ou non",
};

const std::array<const char*, kKeyCount> kesES = {
    "La acción del sistema pendiente ha caducado",
    "No se encontró ninguna acción manual",
    "No se encontró ningún comando coincidente",
    "Los comandos de voz requieren una cuenta",
    "No pude conectar con el servidor",
    "Actualiza Ombrel para seguir usando los comandos de voz",
    "Esa acción no está en tus asignaciones y las acciones no verificadas están desactivadas",
    "Esa acción no está en tus asignaciones",
    "Las acciones no verificadas están desactivadas para este perfil",
    "La creación de secuencias con IA está desactivada para este perfil",
    "Cancelado",
    "El comando ha fallado",
    "Ese comando ya no está disponible",
    "Hecho",
    "Entrando en reposo",
    "Escuchando",
    "A qué perfil debo cambiar",
    "El cambio de perfil no está disponible",
    "No pude cambiar de perfil",
    "Cambiando al perfil %s",
    "No hay ningún perfil activo seleccionado",
    "A qué conjunto de asignaciones debo cambiar",
    "El cambio de conjunto de asignaciones no está disponible",
    "No pude cambiar las asignaciones",
    "Asignaciones cambiadas a %s",
    "En pausa",
    "Micrófono silenciado",
    "Micrófono activado",
    "Volumen subido",
    "Volumen bajado",
    "Abriendo ajustes",
    "Abriendo la creación de perfil",
    "Ocultando en la bandeja",
    "Modo de juego activado",
    "Usa Chat To Ombrel para los comandos del sistema de Ombrel",
    "Los comandos del sistema requieren una cuenta",
    "Comando del sistema no disponible",
    "No se entendió el comando del sistema",
    "El comando del sistema no está disponible",
    "Confirma, por favor",
    "Di sí o no, por favor",
};

const std::array<const char*, kKeyCount> kdeDE = {
    "Die ausstehende Systemaktion ist abgelaufen",
    "Keine manuelle Aktion gefunden",
    "Kein passender Befehl gefunden",
    "Sprachbefehle erfordern ein Konto",
    "Ich konnte den Server nicht erreichen",
    "Bitte aktualisiere Ombrel, um weiterhin Sprachbefehle zu verwenden",
    "Diese Aktion ist nicht in deinen Belegungen enthalten und ungeprüfte Aktionen sind deaktiviert",
    "Diese Aktion ist nicht in deinen Belegungen enthalten",
    "Ungeprüfte Aktionen sind für dieses Profil deaktiviert",
    "Das Erstellen von Sequenzen durch die KI ist für dieses Profil deaktiviert",
    "Abgebrochen",
    "Befehl fehlgeschlagen",
    "Dieser Befehl ist nicht mehr verfügbar",
    "Erledigt",
    "Wechsle in den Ruhezustand",
    "Höre zu",
    "Zu welchem Profil soll ich wechseln",
    "Der Profilwechsel ist nicht verfügbar",
    "Ich konnte das Profil nicht wechseln",
    "Wechsle zu Profil %s",
    "Kein aktives Profil ausgewählt",
    "Zu welchem Belegungssatz soll ich wechseln",
    "Der Wechsel des Belegungssatzes ist nicht verfügbar",
    "Ich konnte die Belegungen nicht wechseln",
    "Zu den Belegungen %s gewechselt",
    "Pausiert",
    "Mikrofon stummgeschaltet",
    "Mikrofon eingeschaltet",
    "Lautstärke erhöht",
    "Lautstärke verringert",
    "Einstellungen werden geöffnet",
    "Profilerstellung wird geöffnet",
    "Wird im Infobereich ausgeblendet",
    "Spielmodus aktiviert",
    "Verwende Chat To Ombrel für Ombrel-Systembefehle",
    "Systembefehle erfordern ein Konto",
    "Systembefehl nicht verfügbar",
    "Systembefehl nicht verstanden",
    "Systembefehl nicht verfügbar",
    "Bitte bestätige",
    "Bitte sag ja oder nein",
};

const std::array<const char*, kKeyCount> kitIT = {
    "L'azione di sistema in sospeso è scaduta",
    "Nessuna azione manuale trovata",
    "Nessun comando corrispondente trovato",
    "I comandi vocali richiedono un account",
    "Non sono riuscito a raggiungere il server",
    "Aggiorna Ombrel per continuare a usare i comandi vocali",
    "Quell'azione non è presente nelle tue associazioni e le azioni non verificate sono disattivate",
    "Quell'azione non è presente nelle tue associazioni",
    "Le azioni non verificate sono disattivate per questo profilo",
    "La creazione di sequenze con l'IA è disattivata per questo profilo",
    "Annullato",
    "Comando non riuscito",
    "Quel comando non è più disponibile",
    "Fatto",
    "Passaggio alla modalità di sospensione",
    "In ascolto",
    "A quale profilo devo passare",
    "Il cambio di profilo non è disponibile",
    "Non sono riuscito a cambiare profilo",
    "Passaggio al profilo %s",
    "Nessun profilo attivo selezionato",
    "A quale set di associazioni devo passare",
    "Il cambio del set di associazioni non è disponibile",
    "Non sono riuscito a cambiare le associazioni",
    "Associazioni cambiate in %s",
    "In pausa",
    "Microfono disattivato",
    "Microfono attivato",
    "Volume aumentato",
    "Volume diminuito",
    "Apertura delle impostazioni",
    "Apertura della creazione del profilo",
    "Riduzione nell'area di notifica",
    "Modalità gioco attivata",
    "Usa Chat To Ombrel per i comandi di sistema di Ombrel",
    "I comandi di sistema richiedono un account",
    "Comando di sistema non disponibile",
    "Comando di sistema non compreso",
    "Comando di sistema non disponibile",
    "Conferma, per favore",
    "Di' sì o no, per favore",
};

const std::array<const char*, kKeyCount> kptBR = {
    "A ação pendente do sistema expirou",
    "Nenhuma ação manual encontrada",
    "Nenhum comando correspondente encontrado",
    "Os comandos de voz exigem uma conta",
    "Não consegui acessar o servidor",
    "Atualize o Ombrel para continuar usando os comandos de voz",
    "Essa ação não está nos seus controles e as ações não verificadas estão desativadas",
    "Essa ação não está nos seus controles",
    "As ações não verificadas estão desativadas para este perfil",
    "A criação de sequências por IA está desativada para este perfil",
    "Cancelado",
    "Falha no comando",
    "Esse comando não está mais disponível",
    "Concluído",
    "Entrando em modo de espera",
    "Ouvindo",
    "Para qual perfil devo mudar",
    "A troca de perfil não está disponível",
    "Não consegui trocar de perfil",
    "Mudando para o perfil %s",
    "Nenhum perfil ativo selecionado",
    "Para qual conjunto de controles devo mudar",
    "A troca do conjunto de controles não está disponível",
    "Não consegui trocar os controles",
    "Controles alterados para %s",
    "Pausado",
    "Microfone silenciado",
    "Microfone ativado",
    "Volume aumentado",
    "Volume diminuído",
    "Abrindo configurações",
    "Abrindo a criação de perfil",
    "Ocultando na bandeja",
    "Modo de jogo ativado",
    "Use Chat To Ombrel para os comandos de sistema do Ombrel",
    "Os comandos do sistema exigem uma conta",
    "Comando do sistema indisponível",
    "Comando do sistema não compreendido",
    "Comando do sistema não disponível",
    "Confirme, por favor",
    "Diga sim ou não, por favor",
};


using copyTable = std::map<std::string, std::map<std::string, std::string>>;

const copyTable& table() {
  static const copyTable t = [] {
    copyTable built;
    const std::pair<const char*, const std::array<const char*, kKeyCount>*> locales[] = {
        {"en-US", &kEnUS}, {"fr-FR", &kfrFR}, {"es-ES", &kesES},
        {"de-DE", &kdeDE}, {"it-IT", &kitIT}, {"pt-BR", &kptBR}};
    for (const auto& [locale, texts] : locales) {
      auto& m = built[locale];
      for (size_t i = 0; i < kKeyCount; ++i) m[kKeys[i]] = (*texts)[i];
    }
    return built;
  }();
  return t;
}

const std::string* lookup(const std::string& locale, const std::string& key) {
  auto l = table().find(locale);
  if (l == table().end()) return nullptr;
  auto k = l->second.find(key);
  if (k == l->second.end() || k->second.empty()) return nullptr;
  return &k->second;
}

}  // namespace

std::vector<std::string> SpokenCopyKeys() { return {kKeys.begin(), kKeys.end()}; }

std::string fillCopyPlaceholders(const std::string& text, const std::vector<std::string>& args) {
  if (args.empty()) return text;
  std::string out;
  out.reserve(text.size());
  size_t next = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's') {
      if (next < args.size()) out += args[next++];
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

std::string spokenCopy(const std::string& locale, const std::string& key,
                       const std::vector<std::string>& args) {
  const std::string* text = lookup(speechlang::Locale(locale), key);
  if (!text) text = lookup("en-US", key);
  if (!text) return "";
  return fillCopyPlaceholders(*text, args);
}

}  // namespace ombrel::engine
