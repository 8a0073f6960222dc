#include "update/durable/completion_marker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;

std::string Msg(const base::Error& e) { return e ? e.Message() : "ok"; }

TEST(CompletionMarker, ValidationTable) {
  const std::string at = "2026-12-28T06:00:00.5Z";
  struct Case {
    CompletionMarker marker;
    bool legacy;
    std::string want;
  } cases[] = {
      {{"1.2.3", at, "success", "", ""}, false, "ok"},
      {{"", at, "", "", ""}, true, "ok"},
      {{"", at, "", "", ""}, false, "completion marker version is empty"},
      {{"1.2.3", at, "", "", ""}, false, "completion marker status is empty"},
      {{"1.2.3", at, "", "restart_failed", ""}, true, "legacy success completion marker contains failure metadata"},
      {{"  ", at, "success", "", ""}, false, "completion marker version is empty"},
      {{"1.2.3", "yesterday", "success", "", ""}, false, "validate completion marker timestamp:"},
      {{"1.2.3", at, "failed", "restart_failed", "restored"}, false, "ok"},
      {{"1.2.3", at, "failed", "restart_failed", "restart_failed"}, false, "ok"},
      {{"1.2.3", at, "failed", "shutdown_failed", ""}, false, "ok"},
      {{"1.2.3", at, "failed", "verification_failed", ""}, false, "ok"},
      {{"1.2.3", at, "failed", "installer_failed", ""}, false,
       "update error code \"installer_failed\" is inconsistent with outcome \"\""},
      // An interrupted update has a code of its own; the pair older versions wrote for it still reads.
      {{"1.2.3", at, "failed", "update_interrupted", "restored"}, false, "ok"},
      {{"1.2.3", at, "failed", "installer_failed", "restored"}, false, "ok"},
      {{"1.2.3", at, "failed", "update_interrupted", ""}, false,
       "update error code \"update_interrupted\" is inconsistent with outcome \"\""},
      {{"1.2.3", at, "failed", "Restart_failed", "restored"}, false, "invalid update error code \"Restart_failed\""},
      {{"1.2.3", at, "success", "restart_failed", ""}, false,
       "successful completion marker cannot contain an error code"},
      {{"1.2.3", at, "success", "", "restored"}, false,
       "successful completion marker cannot contain a failure outcome"},
      {{"1.2.3", at, "Success", "", ""}, false, "invalid update result status \"Success\""},
  };
  for (const auto& c : cases) {
    const std::string got = Msg(validateCompletionMarker(c.marker, c.legacy));
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.marker.status << "/" << c.marker.errorCode;
  }
}

TEST(CompletionMarker, WrittenCompactInOrderAndConsumedOnce) {
  testing::TempDir tmp;
  const fs::path path = tmp / "ombrel" / "update-complete.json";
  ASSERT_EQ(Msg(WriteCompletionMarkerAt(path.string(), {"1.2.3", "", "failed", "restart_failed", "restored"})), "ok");
  const std::string bytes = testing::ReadFile(path);
  EXPECT_TRUE(bytes.starts_with("{\"version\":\"1.2.3\",\"completedAt\":\"")) << bytes;
  EXPECT_TRUE(bytes.ends_with("\",\"status\":\"failed\",\"errorCode\":\"restart_failed\",\"outcome\":\"restored\"}"))
      << bytes;

  auto first = ConsumeCompletionMarkerAt(path.string());
  ASSERT_TRUE(first && first->has_value());
  EXPECT_EQ((*first)->outcome, "restored");
  EXPECT_FALSE(fs::exists(path));
  auto second = ConsumeCompletionMarkerAt(path.string());
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->has_value());

  // A legacy success marker reads as success; an invalid one is reported once and removed.
  testing::WriteFile(path, R"({"completedAt":"2026-01-01T00:00:00Z"})");
  auto legacy = ConsumeCompletionMarkerAt(path.string());
  ASSERT_TRUE(legacy && legacy->has_value());
  EXPECT_EQ((*legacy)->ResultStatus(), "success");
  testing::WriteFile(path, R"({"version":"1.2.3","completedAt":"2026-01-01T00:00:00Z","status":"maybe"})");
  auto bad = ConsumeCompletionMarkerAt(path.string());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "validate completion marker: invalid update result status \"maybe\"");
  EXPECT_FALSE(fs::exists(path));
  testing::WriteFile(path, R"({"version":"1.2.3","completedAt":"2026-01-01T00:00:00Z","extra":1})");
  EXPECT_FALSE(ConsumeCompletionMarkerAt(path.string()));
  EXPECT_FALSE(fs::exists(path));
}

TEST(CompletionMarker, AStaleMarkerIsClearedButALinkIsRefused) {
  testing::TempDir tmp;
  const fs::path path = tmp / "update-complete.json";
  EXPECT_EQ(Msg(clearCompletionMarkerAt(path.string())), "ok");
  testing::WriteFile(tmp / "elsewhere", "keep");
  ASSERT_EQ(::symlink((tmp / "elsewhere").c_str(), path.c_str()), 0);
  EXPECT_EQ(Msg(clearCompletionMarkerAt(path.string())), "stale update completion marker is not a regular file");
  fs::remove(path);
  testing::WriteFile(path, "{}");
  EXPECT_EQ(Msg(clearCompletionMarkerAt(path.string())), "ok");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(tmp / "elsewhere"));
}

}  // namespace
}  // namespace ombrel::update
