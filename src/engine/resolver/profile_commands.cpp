#include "engine/resolver/profile_commands.h"

#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

#include "engine/resolver/text_util.h"

namespace ombrel::resolver {
namespace {

using nlohmann::json;

// The value of key as T; the zero value when the key is missing or null.
template <typename T>
T Get(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return T{};
  return it->get<T>();
}

const json& List(const json& obj, const char* key) {
  static const json kEmpty = json::array();
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return kEmpty;
  if (!it->is_array()) throw std::runtime_error(std::string("\"") + key + "\" is not a list");
  return *it;
}

}  // namespace

base::Result<ProfileCommands> ParseProfileCommands(std::string_view text) {
  try {
    json p = json::parse(text);
    if (!p.is_object()) return base::Failf("read profile: not a JSON object");
    ProfileCommands out;
    out.ID = Get<std::string>(p, "id");
    out.GameID = Get<std::string>(p, "gameId");
    out.PersonalityID = Get<std::string>(p, "personalityId");
    out.ActiveBindingSetID = Get<std::string>(p, "activeBindingSetId");

    std::set<std::string, std::less<>> confirm;
    for (const json& a : List(p, "alwaysConfirmActions")) {
      confirm.emplace(TrimSpace(a.get<std::string>()));
    }
    for (const json& c : List(p, "manualCommands")) {
      ManualCommand m;
      m.ID = Get<std::string>(c, "id");
      m.Phrase = Get<std::string>(c, "phrase");
      for (const json& a : List(c, "aliases")) m.Aliases.push_back(a.get<std::string>());
      m.Action = Get<std::string>(c, "action");
      m.ActionType = Get<std::string>(c, "actionType");
      m.InputKind = Get<std::string>(c, "inputKind");
      m.TtsResponse = Get<std::string>(c, "ttsResponse");
      m.Enabled = Get<bool>(c, "enabled");
      m.SafetySensitive = confirm.contains(TrimSpace(m.Action));
      out.ManualCommands.push_back(std::move(m));
    }
    for (const json& c : List(p, "learnedCommands")) {
      LearnedCommand l;
      l.ID = Get<std::string>(c, "id");
      l.Phrase = Get<std::string>(c, "phrase");
      l.Action = Get<std::string>(c, "action");
      l.ActionType = Get<std::string>(c, "actionType");
      l.Confidence = static_cast<float>(Get<double>(c, "confidence"));
      out.LearnedCommands.push_back(std::move(l));
    }
    for (const json& s : List(p, "sequences")) {
      SequenceEntry e;
      e.ID = Get<std::string>(s, "id");
      e.TriggerPhrase = Get<std::string>(s, "triggerPhrase");
      e.Enabled = Get<bool>(s, "enabled");
      out.Sequences.push_back(std::move(e));
    }
    return out;
  } catch (const std::exception& e) {
    return base::Failf("read profile: {}", e.what());
  }
}

}  // namespace ombrel::resolver
