#include "app/voiceengine/modes/system_chat_history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/crypto/uuid.h"

namespace ombrel::app {
namespace {

class SystemChatHistoryTest : public ::testing::Test {
 protected:
  std::string owner_ = "user:u1";
  std::vector<nlohmann::json> events_;
  std::shared_ptr<SystemChatHistory> history_ = std::make_shared<SystemChatHistory>(SystemChatHistory::Options{
      [this] { return owner_; },
      [this](std::string_view name, std::string_view payload) {
        EXPECT_EQ(name, "ombrel:system-chat-entry");
        events_.push_back(nlohmann::json::parse(payload));
      },
      nullptr});

  engine::SystemChatEntry Line(std::string text, std::string owner = "user:u1") {
    engine::SystemChatEntry e;
    e.ID = "id-" + text;
    e.OwnerID = std::move(owner);
    e.Role = "user";
    e.Text = std::move(text);
    e.Source = "voice";
    e.Timestamp = "2026-01-01T00:00:00Z";
    return e;
  }
};

TEST_F(SystemChatHistoryTest, The201stLineDropsTheOldest) {
  for (int i = 1; i <= 201; ++i) history_->appendSystemChatEntry(Line(std::to_string(i)));
  const auto snap = history_->GetSystemChatHistory();
  EXPECT_EQ(snap.OwnerID, "user:u1");
  ASSERT_EQ(snap.Entries.size(), 200u);
  EXPECT_EQ(snap.Entries.front().Text, "2");
  EXPECT_EQ(snap.Entries.back().Text, "201");
  EXPECT_EQ(events_.size(), 201u);
}

TEST_F(SystemChatHistoryTest, AnotherOwnersLineIsDroppedWithoutAnEvent) {
  history_->appendSystemChatEntry(Line("hello", "guest"));
  history_->appendSystemChatEntry(Line("padded", "  user:u1 \n"));  // spaces around the owner
  EXPECT_EQ(history_->GetSystemChatHistory().Entries.size(), 1u);
  EXPECT_EQ(events_.size(), 1u);
  owner_.clear();  // no account service: nothing is kept
  history_->appendSystemChatEntry(Line("x", ""));
  EXPECT_EQ(events_.size(), 1u);
}

TEST_F(SystemChatHistoryTest, ASignInAsAnotherUserStartsAnEmptyHistory) {
  history_->appendSystemChatEntry(Line("one"));
  owner_ = "user:u2";
  const auto snap = history_->GetSystemChatHistory();
  EXPECT_EQ(snap.OwnerID, "user:u2");
  EXPECT_TRUE(snap.Entries.empty());
  owner_ = "user:u1";  // the first user's lines are gone for good
  EXPECT_TRUE(history_->GetSystemChatHistory().Entries.empty());
}

TEST_F(SystemChatHistoryTest, BlankIdAndTimeAreFilledBeforeStoringAndSending) {
  auto e = Line("hi");
  e.ID = " ";
  e.Timestamp = "";
  history_->appendSystemChatEntry(e);
  const auto stored = history_->GetSystemChatHistory().Entries.at(0);
  EXPECT_TRUE(base::IsValidUUID(stored.ID)) << stored.ID;
  EXPECT_FALSE(stored.Timestamp.empty());
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0]["id"], stored.ID);
  EXPECT_EQ(events_[0]["timestamp"], stored.Timestamp);
  EXPECT_FALSE(events_[0].contains("status"));  // omitted when empty
}

TEST_F(SystemChatHistoryTest, TheSinkOutlivingTheHistoryDoesNothing) {
  auto sink = NewSystemChatHistorySink(history_);
  sink->AppendSystemChatEntry(Line("via sink"));
  EXPECT_EQ(sink->CurrentSystemChatOwnerID(), "user:u1");
  history_.reset();
  sink->AppendSystemChatEntry(Line("late"));
  EXPECT_EQ(sink->CurrentSystemChatOwnerID(), "");
  EXPECT_EQ(events_.size(), 1u);
}

}  // namespace
}  // namespace ombrel::app
