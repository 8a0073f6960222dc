#include "engine/systemcmd/system_registry.h"

#include <array>

#include "base/formats/json_encoder.h"
#include "base/text/unicode.h"

namespace ombrel::systemcmd {
namespace {

// Tried in this order; each that begins the utterance adds a candidate.
constexpr std::array<std::string_view, 6> kWakePrefixes{
    "ombrel system ", "hey ombrel system ", "ok ombrel system ",
    "okay ombrel system ", "system ", "ombrel ",
};

std::vector<Command> BuildCommands() {
  return {
      {"stop_listening", "Stop Listening", "Stops the voice engine (go to sleep)",
       {"stop listening", "go to sleep", "mute"}, {}},
      {"start_listening", "Start Listening", "Wakes the voice engine",
       {"start listening", "wake up", "unmute"}, {}},
      {"pause", "Pause", "Pauses command processing", {"pause", "hold on"}, {}},
      {"switch_profile", "Switch Profile", "Switches to a named profile", {},
       {"switch to ", "use profile "}},
      {"switch_binding_set", "Switch Binding Set", "Switches to a named binding set", {},
       {"switch bindings to ", "use "}},
      {"vision_setup", "Set Up Watcher", "Creates a passive watcher for a described screen region",
       {}, {"watch "}},
      {"toggle_mute", "Toggle Mic Mute", "Mutes or unmutes mic input without stopping the engine",
       {"toggle mute", "mic mute", "mute microphone"}, {}},
      {"volume_up", "Volume Up", "Increases TTS playback volume", {"volume up", "louder"}, {}},
      {"volume_down", "Volume Down", "Decreases TTS playback volume",
       {"volume down", "quieter", "softer"}, {}},
      {"cancel_action", "Cancel", "Cancels the current action, sequence, or confirmation",
       {"cancel", "cancel that", "nevermind", "never mind"}, {}},
      {"open_settings", "Open Settings", "Navigates to the settings page",
       {"open settings", "show settings", "go to settings"}, {}},
      {"show_app", "Show App", "Brings the Ombrel window to the front",
       {"show app", "show ombrel", "open ombrel"}, {}},
      {"hide_app", "Hide App", "Minimizes Ombrel to the system tray",
       {"hide app", "hide ombrel", "minimize"}, {}},
      {"toggle_ingame", "Toggle In-Game Mode", "Enters or exits In-Game Mode",
       {"game mode", "in-game mode", "toggle game mode"}, {}},
  };
}

// Lower case, the sentence marks ",", ".", "?" and "!" as spaces, single spaces between words.
std::string Normalise(std::string_view utterance) {
  const std::string lower = base::TrimLower(utterance);
  std::string out;
  bool pending_space = false;
  for (base::CodePoint c : base::CodePoints(lower)) {
    const bool is_break = base::IsSpace(c.cp) || c.cp == ',' || c.cp == '.' || c.cp == '?' ||
                          c.cp == '!';
    if (is_break) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out.append(lower, c.offset, c.width);
  }
  return out;
}

std::optional<Intent> MatchCandidate(std::string_view candidate) {
  for (const Command& command : builtinSystemCommands()) {
    for (const std::string& phrase : command.Phrases) {
      if (candidate == phrase) return Intent{command.ID, "", ""};
    }
    for (const std::string& pattern : command.PrefixPatterns) {
      if (!candidate.starts_with(pattern)) continue;
      const std::string_view rest = base::TrimUnicodeSpace(candidate.substr(pattern.size()));
      if (rest.empty()) continue;
      // "use flares" is no binding-set switch.
      if (command.ID == "switch_binding_set" && pattern == "use " &&
          !looksLikeBindingSetArg(rest)) {
        continue;
      }
      return Intent{command.ID, std::string(rest), ""};
    }
  }
  return std::nullopt;
}

}  // namespace

void WriteJson(base::JsonWriter& w, const Command& v) {
  w.BeginObject()
      .StringField("id", v.ID)
      .StringField("displayName", v.DisplayName)
      .StringField("description", v.Description)
      .StringArrayField("phrases", v.Phrases)
      .StringArrayField("prefixPatterns", v.PrefixPatterns)
      .EndObject();
}

const std::vector<Command>& builtinSystemCommands() {
  static const std::vector<Command> commands = BuildCommands();
  return commands;
}

bool looksLikeBindingSetArg(std::string_view text) {
  return base::TrimLower(text).find("binding") != std::string::npos;
}

std::optional<Intent> SystemRegistry::Match(std::string_view utterance) const {
  const std::string text = Normalise(utterance);
  std::vector<std::string_view> candidates{text};
  for (std::string_view prefix : kWakePrefixes) {
    if (!std::string_view(text).starts_with(prefix)) continue;
    const std::string_view rest =
        base::TrimUnicodeSpace(std::string_view(text).substr(prefix.size()));
    if (!rest.empty()) candidates.push_back(rest);
  }
  for (std::string_view candidate : candidates) {
    if (auto intent = MatchCandidate(candidate)) return intent;
  }
  return std::nullopt;
}

}  // namespace ombrel::systemcmd
