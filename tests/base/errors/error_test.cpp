#include "base/errors/error.h"
#include "base/errors/error_mark.h"

#include <gtest/gtest.h>

namespace ombrel::base {
namespace {

struct StatusError : ErrorDetail {
  int status;
  explicit StatusError(int s) : status(s) {}
  std::string Message() const override { return fmt::format("status {}", status); }
};

const Error kSentinel = Error::New("not found");

Result<int> Parse(bool ok) {
  if (!ok) return Fail(kSentinel);
  return 7;
}

Result<int> AddOne(bool ok) {
  int v = TRY_WRAP(Parse(ok), "parse");
  return v + 1;
}

Error Step(bool ok) {
  TRY(Parse(ok));
  return Error();
}

TEST(ErrorTest, WrapKeepsIdentityAndText) {
  Error e = Wrap(Wrap(kSentinel, "read policy snapshot cache"), "load");
  EXPECT_EQ(e.Message(), "load: read policy snapshot cache: not found");
  EXPECT_TRUE(Is(e, kSentinel));
  EXPECT_FALSE(Is(e, Error::New("not found")));  // same text, other identity
  EXPECT_FALSE(Wrap(Error(), "ctx"));
}

TEST(ErrorTest, MarkGivesAKindWithoutChangingTheText) {
  const Error kind = Error::New("kind");
  Error m = Wrap(Mark(Wrap(kSentinel, "read"), kind), "load");
  EXPECT_EQ(m.Message(), "load: read: not found");
  EXPECT_TRUE(Is(m, kind));
  EXPECT_TRUE(Is(m, kSentinel));
  EXPECT_FALSE(Is(Wrap(kSentinel, "read"), kind));
  EXPECT_FALSE(Mark(Error(), kind));
}

TEST(ErrorTest, JoinDropsEmptyAndFindsMembers) {
  EXPECT_FALSE(Join(Error(), Error()));
  Error other = Error::New("other");
  EXPECT_EQ(Join(Error(), other), other);
  Error j = Join(Wrap(kSentinel, "stop a"), other);
  EXPECT_EQ(j.Message(), "stop a: not found\nother");
  EXPECT_TRUE(Is(j, kSentinel));
  EXPECT_TRUE(Is(j, other));
}

TEST(ErrorTest, AsFindsCustomTypeThroughWrapsAndJoins) {
  Error custom(std::make_shared<StatusError>(429));
  Error e = Join(Error::New("x"), Wrap(custom, "resolve"));
  const StatusError* s = As<StatusError>(e);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->status, 429);
  EXPECT_EQ(As<StatusError>(kSentinel), nullptr);
}

TEST(ErrorTest, TryPropagatesIntoResultAndError) {
  EXPECT_EQ(AddOne(true).value(), 8);
  auto r = AddOne(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "parse: not found");
  EXPECT_TRUE(Is(r.error(), kSentinel));
  EXPECT_FALSE(Step(true));
  EXPECT_TRUE(Is(Step(false), kSentinel));
}

}  // namespace
}  // namespace ombrel::base
