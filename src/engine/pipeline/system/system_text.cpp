#include "engine/pipeline/system/system_text.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/formats/bounded_json.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "engine/systemcmd/system_registry.h"

namespace ombrel::engine {
namespace {

constexpr std::array<std::string_view, 5> kSystemScopePrefixes{
    "ombrel system ", "hey ombrel system ", "ok ombrel system ", "okay ombrel system ",
    "system "};

std::string joinParts(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

bool hasAction(const std::vector<gateway::PromptAction>& list, std::string_view id) {
  return std::any_of(list.begin(), list.end(), [&](const auto& a) { return a.ActionID == id; });
}

bool hasUnavailable(const std::vector<gateway::UnavailableAction>& list,
                    std::string_view id) {
  return std::any_of(list.begin(), list.end(), [&](const auto& a) { return a.ActionID == id; });
}

// The JSON object held as text, or null when the text is not one.
nlohmann::json objectOf(const std::string& raw) {
  if (base::TrimUnicodeSpace(raw).empty()) return nullptr;
  nlohmann::json j = base::ParseJson(raw);
  return j.is_object() ? j : nlohmann::json(nullptr);
}

std::string stringAt(const std::string& raw, const std::string& key) {
  const nlohmann::json j = objectOf(raw);
  if (!j.is_object()) return {};
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return {};
  return std::string(base::TrimUnicodeSpace(it->get_ref<const std::string&>()));
}

bool asciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool emptyObject(const std::string& raw) {
  const nlohmann::json j = objectOf(raw);
  return !j.is_object() || j.empty();
}

}  // namespace

std::string stripSystemScopePrefix(const std::string& text) {
  const std::string trimmed(base::TrimUnicodeSpace(text));
  const std::string lower = base::ToLowerSimple(trimmed);
  for (std::string_view prefix : kSystemScopePrefixes) {
    // Lower-casing keeps ASCII byte offsets, and every prefix is ASCII.
    if (lower.size() >= prefix.size() && lower.compare(0, prefix.size(), prefix) == 0) {
      return std::string(base::TrimUnicodeSpace(std::string_view(trimmed).substr(prefix.size())));
    }
  }
  return trimmed;
}

const std::vector<std::string>& systemConfirmPhrases() {
  static const std::vector<std::string> phrases{
      "ok", "aye", "yup", "yep", "yes", "save", "yeah", "sure", "okay", "do it", "roger",
      "apply", "run it", "accept", "proceed", "save it", "execute", "approve", "confirm",
      "correct", "go ahead", "approved", "continue", "authorise", "authorize", "create it",
      "confirmed", "certainly", "go for it", "please do", "i confirm", "of course", "yes do it",
      "execute it", "yes please", "absolutely", "confirm it", "sounds good", "yes confirm",
      "yes proceed", "affirmative", "authorise it", "authorize it", "i confirm it",
      "yes go ahead", "yes confirmed", "please confirm", "that's correct", "confirm please",
      "that is correct"};
  return phrases;
}

const std::vector<std::string>& systemCancelPhrases() {
  static const std::vector<std::string> phrases{
      "no", "wait", "stop", "nope", "don't", "abort", "do not", "reject", "cancel", "stop it",
      "hold on", "no stop", "not now", "not yet", "decline", "discard", "negative", "no don't",
      "abort it", "forget it", "cancel it", "no thanks", "no do not", "nevermind", "never mind",
      "cancel that", "don't do it", "do not do it", "no cancel it", "no thank you",
      "please cancel", "cancel please", "don't proceed", "no don't do it", "do not proceed",
      "never mind that"};
  return phrases;
}

std::pair<std::string, bool> systemConfirmationDecision(const std::string& text) {
  std::string s = base::ToLowerSimple(base::TrimUnicodeSpace(text));
  std::string cleaned;
  cleaned.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, 3, "\xE2\x80\x99") == 0) {  // right single quotation mark
      cleaned += '\'';
      i += 2;
      continue;
    }
    const char c = s[i];
    cleaned += (c == '.' || c == ',' || c == '!' || c == '?' || c == ';' || c == ':') ? ' ' : c;
  }
  std::string joined;
  for (size_t i = 0; i < cleaned.size();) {
    while (i < cleaned.size() && asciiSpace(cleaned[i])) ++i;
    size_t end = i;
    while (end < cleaned.size() && !asciiSpace(cleaned[end])) ++end;
    if (end > i) {
      if (!joined.empty()) joined += ' ';
      joined.append(cleaned, i, end - i);
    }
    i = end;
  }
  auto in = [&](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), joined) != list.end();
  };
  if (in(systemConfirmPhrases())) return {"confirm", true};
  if (in(systemCancelPhrases())) return {"cancel", true};
  return {std::string(), false};
}

std::string systemConfirmationPrompt(const gateway::AIResponse& response) {
  if (auto s = base::TrimUnicodeSpace(response.ConfirmationSummary); !s.empty()) return std::string(s);
  if (auto s = base::TrimUnicodeSpace(response.TTSText); !s.empty()) return std::string(s);
  return "Confirmation required";
}

std::string systemResponseStringArg(const gateway::AIResponse& response, const std::string& key) {
  std::string v = stringAt(response.Arguments, key);
  if (v.empty()) v = stringAt(response.Draft, key);
  return v;
}

gateway::AIResponse cloneSystemGatewayResponse(const gateway::AIResponse& response) {
  gateway::AIResponse copy = response;
  if (emptyObject(copy.Arguments)) copy.Arguments.clear();
  if (emptyObject(copy.Draft)) copy.Draft.clear();
  return copy;
}

std::string systemActionReceipt(const std::string& rawName) {
  const std::string name(base::TrimUnicodeSpace(rawName));
  if (name == "vision_setup" || name == "create_watcher") return "Opened watcher setup";
  if (name == "open_settings") return "Opened settings";
  if (name == "create_profile") return "Opened profile creation";
  if (name == "search_settings") return "Opened settings search";
  if (name == "describe_system_actions") return "Described system actions";
  for (const auto& c : systemcmd::builtinSystemCommands()) {
    if (c.ID == name) return c.DisplayName;
  }
  return name;
}

std::string formatSystemActionCapabilities(
    const std::vector<gateway::PromptAction>& available,
    const std::vector<gateway::UnavailableAction>& unavailable, const std::string& topic) {
  const std::string t = base::ToLowerSimple(base::TrimUnicodeSpace(topic));
  auto mentions = [&](std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view w) { return t.find(w) != std::string::npos; });
  };
  auto has = [&](std::string_view id) { return hasAction(available, id); };
  if (mentions({"watch", "vision", "focus"})) {
    return has("create_watcher")
               ? "I can draft unlimited Basic local watchers and use your available Advanced AI "
                 "slots. Say watch my health bar to create an editable draft."
               : "Watcher drafting needs Vision and an active profile. Watchers remain passive "
                 "and never generate game input.";
  }
  if (mentions({"profile", "binding"})) {
    std::vector<std::string> parts{"For profiles"};
    if (has("create_profile")) parts.push_back("I can create profiles");
    if (has("switch_profile")) parts.push_back("switch profiles");
    if (has("switch_binding_set")) parts.push_back("switch binding sets");
    return joinParts(parts) + ".";
  }
  if (mentions({"setting", "listen", "app"})) {
    std::vector<std::string> parts{"For app control"};
    if (has("open_settings")) parts.push_back("I can open settings");
    if (has("start_listening") || has("stop_listening")) {
      parts.push_back("start or stop listening");
    }
    if (has("show_app") || has("hide_app")) parts.push_back("show or hide Ombrel");
    return joinParts(parts) + ".";
  }
  std::vector<std::string> parts{"I can help with Ombrel controls"};
  if (has("open_settings")) parts.push_back("open settings");
  if (has("create_profile")) parts.push_back("create profiles");
  if (has("switch_profile")) parts.push_back("switch profiles");
  if (has("switch_binding_set")) parts.push_back("switch binding sets");
  if (has("create_watcher")) parts.push_back("watch screen regions");
  std::string out = joinParts(parts);
  if (hasUnavailable(unavailable, "create_watcher") && !has("create_watcher")) {
    out += ". Watcher drafting needs Vision and an active profile";
  }
  return out +
         ". Use System Chat for Ombrel controls, and Ombrel Chat or profile PTT for game actions.";
}

}  // namespace ombrel::engine
