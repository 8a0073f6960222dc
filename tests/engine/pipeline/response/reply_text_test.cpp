#include "engine/pipeline/response/reply_text.h"

#include <gtest/gtest.h>

namespace ombrel::engine {
namespace {

TEST(ReplyText, NormalisationTable) {
  struct Case {
    const char* name;
    const char* in;
    bool longer;
    const char* want;
  };
  const std::string ten = "one two three four five six seven eight nine ten";
  const std::string eleven = ten + " eleven";
  std::string forty, fortyOne;
  for (int i = 0; i < 40; ++i) forty += (i ? " w" : "w");
  fortyOne = forty + " w";
  for (const Case& tc : {
           Case{"ten words pass", ten.c_str(), false, ten.c_str()},
           Case{"eleven words are too long", eleven.c_str(), false, "Command executed"},
           Case{"eleven pass with longer replies", eleven.c_str(), true, eleven.c_str()},
           Case{"forty pass with longer replies", forty.c_str(), true, forty.c_str()},
           Case{"forty-one do not", fortyOne.c_str(), true, "Command executed"},
           Case{"a word inside a longer one counts", "Parameter set", false, "Command executed"},
           Case{"percentage", "Shields at 50 percent", false, "Command executed"},
           Case{"upper case phrase", "SUBSYSTEM online", false, "Command executed"},
           Case{"two-word phrase", "Thrust level raised", false, "Command executed"},
           Case{"quotes and spaces trimmed", "  \"Gear down\"  ", false, "Gear down"},
           Case{"only quotes and spaces", " \"\" ", false, "Command executed"},
           Case{"empty", "", false, "Command executed"},
           Case{"tabs and newlines separate words", "a\tb\nc", false, "a\tb\nc"},
       }) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(normaliseActionTTSForProfile(tc.in, tc.longer), tc.want);
  }
}

TEST(ReplyText, GatewayAnswersOfActionTypesOnly) {
  gateway::AIResponse single;
  single.Type = "single_action";
  single.TTSText = "Stabilizer engaged";
  single.TTSVariants = {"Stabilizer on"};
  normaliseGatewayActionTTS(single, false);
  EXPECT_EQ(single.TTSText, "Command executed");
  EXPECT_TRUE(single.TTSVariants.empty());

  gateway::AIResponse unchanged;
  unchanged.Type = "composite_action";
  unchanged.TTSText = "Gear down";
  unchanged.TTSVariants = {"Lowering gear"};
  normaliseGatewayActionTTS(unchanged, false);
  EXPECT_EQ(unchanged.TTSText, "Gear down");
  EXPECT_EQ(unchanged.TTSVariants.size(), 1u);

  gateway::AIResponse silent;
  silent.Type = "single_action";
  normaliseGatewayActionTTS(silent, false);
  EXPECT_EQ(silent.TTSText, "Command executed");

  gateway::AIResponse chat;
  chat.Type = "communication";
  chat.TTSText = "The altimeter reads a lot of things, more than ten words for sure here";
  normaliseGatewayActionTTS(chat, false);
  EXPECT_EQ(chat.TTSText,
            "The altimeter reads a lot of things, more than ten words for sure here");
}

}  // namespace
}  // namespace ombrel::engine
