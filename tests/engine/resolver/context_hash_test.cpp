#include "engine/resolver/context_hash.h"

#include <gtest/gtest.h>

#include "base/sha256.h"

namespace ombrel::resolver {
namespace {

ResolveContent LocalContent() {
  ResolveContent c;
  c.Source = "local";
  c.Digest = "d1";
  c.Pack = R"({ "name" : "A<B" })";
  return c;
}

// Golden hashes: stored in cache files, so these bytes are frozen.
TEST(ContextHashTest, GoldenHashes) {
  ContextHashInput input;
  input.ProfileID = "p1";
  input.GameID = "elite";
  input.PersonalityID = "pers";
  input.ActiveSetID = "set";
  input.BindingsHash = "bh";
  const SHA256ContextHasher hasher;
  EXPECT_EQ(hasher.Compute(input),
            "4822f9a2fc42edf8e367aeb06fc53cc48413f4cf2b0e0813ae139dceb7251fc6");
  EXPECT_EQ(hasher.Compute(input), base::Sha256Hex("semantic-action-cache-v2|p1|elite"));
  EXPECT_EQ(legacyContextHash(input),
            "13965fbdbd5e2b62429f5c3880e3e02b827eac90b91d777da154b83b9da89b16");
  EXPECT_EQ(legacyContextHash(input), base::Sha256Hex("p1|elite|pers|set|bh"));

  // With content the text ends with "|" and the content identity.
  input.GameID = "local-x";
  input.GameContent = LocalContent();
  const std::string identity = ContentIdentity(&*input.GameContent);
  EXPECT_EQ(identity,
            base::Sha256Hex(R"({"source":"local","digest":"d1","pack":{"name":"A\u003cB"}})"));
  EXPECT_EQ(identity, "5673dc0ed69fe0f3680fd1c447c79635413884f76e11b0012bd05055fda967f8");
  EXPECT_EQ(hasher.Compute(input),
            "db2a22897894306efb5f626407da1982ae189685075a98724861a8290a613775");
}

TEST(ContextHashTest, OnlyProfileGameAndContentCount) {
  ContextHashInput a;
  a.ProfileID = "p1";
  a.GameID = "elite";
  ContextHashInput b = a;
  b.PersonalityID = "other";
  b.ActiveSetID = "set-b";
  b.BindingsHash = "changed";
  b.AvailableActionIDs = std::set<std::string>{"fire"};
  b.ContentBindings = JsonValueMap{{"fire", "{}"}};
  const SHA256ContextHasher hasher;
  EXPECT_EQ(hasher.Compute(a), hasher.Compute(b));
  EXPECT_NE(legacyContextHash(a), legacyContextHash(b));

  ContextHashInput padded = a;
  padded.ProfileID = " p1";  // untrimmed: a different context
  EXPECT_NE(hasher.Compute(padded), hasher.Compute(a));

  ContextHashInput other_content = a;
  other_content.GameContent = LocalContent();
  ContextHashInput changed_pack = other_content;
  changed_pack.GameContent->Pack = R"({"name":"A<C"})";
  EXPECT_NE(hasher.Compute(other_content), hasher.Compute(a));
  EXPECT_NE(hasher.Compute(changed_pack), hasher.Compute(other_content));
}

TEST(ContextHashTest, ContentThatCannotBeEncoded) {
  EXPECT_EQ(ContentIdentity(nullptr), "");
  ResolveContent broken = LocalContent();
  broken.Pack = "{not json";
  EXPECT_EQ(ContentIdentity(&broken), "invalid-content");
  ContextHashInput input;
  input.ProfileID = "p";
  input.GameID = "g";
  input.GameContent = broken;
  EXPECT_EQ(SHA256ContextHasher().Compute(input),
            base::Sha256Hex("semantic-action-cache-v2|p|g|invalid-content"));
}

}  // namespace
}  // namespace ombrel::resolver
