#include "engine/resolver/cachefile/context_hash.h"

#include <gtest/gtest.h>

#include "base/crypto/sha256.h"

namespace ombrel::resolver {
namespace {

gateway::ResolveContent LocalContent() {
  gateway::ResolveContent c;
  c.Source = "local";
  c.Digest = "d1";
  c.Pack.Name = "A<B";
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
  // The identity is the gateway's: the whole pack in the game library's one form, lists as [].
  const std::string identity = gateway::ContentIdentity(input.GameContent);
  EXPECT_EQ(identity,
            base::Sha256Hex(
                R"({"source":"local","digest":"d1","pack":{"schemaVersion":0,"name":"A\u003cB",)"
                R"("targetGame":"","gameVersion":"","description":"","playerActivity":"",)"
                R"("terminology":[],"suggestedWakeWord":"","defaultConfirmActions":[],)"
                R"("definition":{"schema_version":0,"actions":[]}}})"));
  EXPECT_EQ(identity, "21479b212f28132f1996c612ff90a7267ea55f2d6ebc203c241bff7f3c7a72a5");
  EXPECT_EQ(hasher.Compute(input),
            "c9654b67da85bf45b63cfaec2aee2b3c45e3661564a109c26508e2e2f839faa3");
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
  b.ContentBindings = gateway::JsonValueMap{{"fire", "{}"}};
  const SHA256ContextHasher hasher;
  EXPECT_EQ(hasher.Compute(a), hasher.Compute(b));
  EXPECT_NE(legacyContextHash(a), legacyContextHash(b));

  ContextHashInput padded = a;
  padded.ProfileID = " p1";  // untrimmed: a different context
  EXPECT_NE(hasher.Compute(padded), hasher.Compute(a));

  ContextHashInput other_content = a;
  other_content.GameContent = LocalContent();
  ContextHashInput changed_pack = other_content;
  changed_pack.GameContent->Pack.Name = "A<C";
  EXPECT_NE(hasher.Compute(other_content), hasher.Compute(a));
  EXPECT_NE(hasher.Compute(changed_pack), hasher.Compute(other_content));
}

}  // namespace
}  // namespace ombrel::resolver
