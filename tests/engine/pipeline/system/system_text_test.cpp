// The system assistant's text rules: the scope prefix, the yes/no phrases, prompts, arguments,
// receipts and the capability description.
#include <gtest/gtest.h>

#include <set>

#include "engine/pipeline/system/system_text.h"
#include "engine/systemaction/system_action_catalogue.h"

namespace ombrel::engine {
namespace {

TEST(SystemTextTest, ScopePrefixIsCutOnlyWhenFollowedByABlank) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"ombrel system volume up", "volume up"},
      {"  OMBREL System    volume up ", "volume up"},
      {"hey ombrel system open settings", "open settings"},
      {"Okay Ombrel System pause", "pause"},
      {"system louder", "louder"},
      {"system", "system"},
      {"systematic check", "systematic check"},
      {"ombrel volume up", "ombrel volume up"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(stripSystemScopePrefix(in), want) << in;
}

TEST(SystemTextTest, EightySixPhrasesDecideAndNothingElseDoes) {
  // The phrases as the user says them, written out here rather than read from the code's lists.
  const std::set<std::string> confirm{
      "ok", "aye", "yup", "yep", "yes", "save", "yeah", "sure", "okay", "do it", "roger",
      "apply", "run it", "accept", "proceed", "save it", "execute", "approve", "confirm",
      "correct", "go ahead", "approved", "continue", "authorise", "authorize", "create it",
      "confirmed", "certainly", "go for it", "please do", "i confirm", "of course", "yes do it",
      "execute it", "yes please", "absolutely", "confirm it", "sounds good", "yes confirm",
      "yes proceed", "affirmative", "authorise it", "authorize it", "i confirm it",
      "yes go ahead", "yes confirmed", "please confirm", "that's correct", "confirm please",
      "that is correct"};
  const std::set<std::string> cancel{
      "no", "wait", "stop", "nope", "don't", "abort", "do not", "reject", "cancel", "stop it",
      "hold on", "no stop", "not now", "not yet", "decline", "discard", "negative", "no don't",
      "abort it", "forget it", "cancel it", "no thanks", "no do not", "nevermind", "never mind",
      "cancel that", "don't do it", "do not do it", "no cancel it", "no thank you",
      "please cancel", "cancel please", "don't proceed", "no don't do it", "do not proceed",
      "never mind that"};
  ASSERT_EQ(confirm.size(), 50u);
  ASSERT_EQ(cancel.size(), 36u);
  for (const auto& p : confirm) {
    EXPECT_EQ(systemConfirmationDecision(p), std::make_pair(std::string("confirm"), true)) << p;
  }
  for (const auto& p : cancel) {
    EXPECT_EQ(systemConfirmationDecision(p), std::make_pair(std::string("cancel"), true)) << p;
  }
  // The code's lists hold these and nothing more.
  EXPECT_EQ(std::set<std::string>(systemConfirmPhrases().begin(), systemConfirmPhrases().end()), confirm);
  EXPECT_EQ(std::set<std::string>(systemCancelPhrases().begin(), systemCancelPhrases().end()), cancel);
  const std::vector<std::pair<std::string, std::string>> cleaned{
      {"Yes.", "confirm"},          {"yes!", "confirm"},       {"  Go   ahead ", "confirm"},
      {"That\u2019s correct", "confirm"}, {"don\u2019t", "cancel"}, {"No, thanks?", "cancel"},
      {"never;mind", "cancel"},     {"OK:", "confirm"},
  };
  for (const auto& [in, want] : cleaned) {
    EXPECT_EQ(systemConfirmationDecision(in), std::make_pair(want, true)) << in;
  }
  for (const std::string in : {"yes do it now", "well yes", "yess", "", "maybe", "no-thanks"}) {
    EXPECT_FALSE(systemConfirmationDecision(in).second) << in;
  }
}

TEST(SystemTextTest, PromptArgumentsAndClone) {
  gateway::AIResponse r;
  EXPECT_EQ(systemConfirmationPrompt(r), "Confirmation required");
  r.TTSText = " Create it? ";
  EXPECT_EQ(systemConfirmationPrompt(r), "Create it?");
  r.ConfirmationSummary = " Create a watcher for the health bar ";
  EXPECT_EQ(systemConfirmationPrompt(r), "Create a watcher for the health bar");

  r.Arguments = R"({"description":"  ","profile_name":7})";
  r.Draft = R"({"description":" health bar ","profile_name":"Flight"})";
  EXPECT_EQ(systemResponseStringArg(r, "description"), "health bar");
  EXPECT_EQ(systemResponseStringArg(r, "profile_name"), "Flight") << "a number counts as empty";
  EXPECT_EQ(systemResponseStringArg(r, "topic"), "");

  r.Arguments = "{}";
  r.Draft = " { } ";
  const gateway::AIResponse c = cloneSystemGatewayResponse(r);
  EXPECT_EQ(c.Arguments, "");
  EXPECT_EQ(c.Draft, "");
}

TEST(SystemTextTest, Receipts) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"vision_setup", "Opened watcher setup"}, {"create_watcher", "Opened watcher setup"},
      {"open_settings", "Opened settings"},     {"create_profile", "Opened profile creation"},
      {"search_settings", "Opened settings search"},
      {"describe_system_actions", "Described system actions"},
      {"volume_down", "Volume Down"},           {"toggle_mute", "Toggle Mic Mute"},
      {"cancel_action", "Cancel"},              {"toggle_ingame", "Toggle In-Game Mode"},
      {"made_up", "made_up"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(systemActionReceipt(name), want) << name;
}

std::pair<std::vector<gateway::PromptAction>, std::vector<gateway::UnavailableAction>> Catalogue(
    bool profile) {
  const systemaction::PromptPayload p = systemaction::BuildPromptPayload(true, profile);
  std::vector<gateway::PromptAction> a;
  std::vector<gateway::UnavailableAction> u;
  for (const auto& x : p.Available) a.push_back({x.ActionID, x.DisplayName, "", "", ""});
  for (const auto& x : p.Unavailable) u.push_back({x.ActionID, x.DisplayName, ""});
  return {a, u};
}

TEST(SystemTextTest, CapabilityDescriptionByTopic) {
  const auto [a, u] = Catalogue(false);
  EXPECT_EQ(formatSystemActionCapabilities(a, u, "Profiles"),
            "For profiles, I can create profiles, switch profiles.");
  EXPECT_EQ(formatSystemActionCapabilities(a, u, ""),
            "I can help with Ombrel controls, open settings, create profiles, switch profiles. "
            "Watcher drafting needs Vision and an active profile. Use System Chat for Ombrel "
            "controls, and Ombrel Chat or profile PTT for game actions.");
  EXPECT_EQ(formatSystemActionCapabilities(a, u, "screen WATCHERS"),
            "Watcher drafting needs Vision and an active profile. Watchers remain passive and "
            "never generate game input.");
  EXPECT_EQ(formatSystemActionCapabilities(a, u, "app settings"),
            "For app control, I can open settings, start or stop listening, show or hide Ombrel.");
  const auto [pa, pu] = Catalogue(true);
  EXPECT_EQ(formatSystemActionCapabilities(pa, pu, "bindings"),
            "For profiles, I can create profiles, switch profiles, switch binding sets.");
  EXPECT_NE(formatSystemActionCapabilities(pa, pu, "focus").find("Say watch my health bar"),
            std::string::npos);
  EXPECT_EQ(formatSystemActionCapabilities(pa, pu, "anything"),
            "I can help with Ombrel controls, open settings, create profiles, switch profiles, "
            "switch binding sets, watch screen regions. Use System Chat for Ombrel controls, and "
            "Ombrel Chat or profile PTT for game actions.");
}

}  // namespace
}  // namespace ombrel::engine
