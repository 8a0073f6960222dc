// The built-in system commands: what the user can ask of the application itself, matched
// locally before the system assistant asks the cloud. The table is constant data built once,
// so any number of callers may match at the same time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::base {
class JsonWriter;
}

namespace ombrel::systemcmd {

struct Command {
  std::string ID{};                          // "id": also the intent name
  std::string DisplayName{};                 // "displayName": shown, and used as receipt
  std::string Description{};                 // "description"
  std::vector<std::string> Phrases{};        // "phrases": whole utterances
  std::vector<std::string> PrefixPatterns{};  // "prefixPatterns": the rest becomes the argument
};

void WriteJson(base::JsonWriter& w, const Command& v);

struct Intent {
  std::string Name;   // the command ID
  std::string Arg;    // the rest after a prefix pattern; empty for a phrase
  std::string Scope;  // always empty from Match
};

// The 14 commands in matching order.
const std::vector<Command>& builtinSystemCommands();

// A "use …" argument names a binding set only when it says "binding".
bool looksLikeBindingSetArg(std::string_view text);

class SystemRegistry {
 public:
  // The intent of a spoken or typed utterance: trimmed and lower-cased, ",", ".", "?" and "!"
  // read as spaces; tried as it is and without each wake prefix ("hey ombrel system ", …,
  // "ombrel "), against each command's phrases and then its prefix patterns.
  std::optional<Intent> Match(std::string_view utterance) const;
};

}  // namespace ombrel::systemcmd
