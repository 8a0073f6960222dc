#include "update/release/signature_policy.h"

#include <gtest/gtest.h>

#include "testing/test_support.h"
#include "update/signing_fixtures.h"

namespace ombrel::update {
namespace {

using testing_support::SigningFixtures;

const SigningFixtures& F() { return SigningFixtures::Get(); }
constexpr const char* kMakerIdentity = "1.3.6.1.4.1.311.97.990.1";

ReleaseSignaturePolicy Policy(std::string crl = "") {
  ReleaseSignaturePolicy p;
  p.expectedReleaseSignerIdentityEKUs = kMakerIdentity;
  p.trust_store = (F() / "ca.pem").string();
  p.crl = std::move(crl);
  return p;
}

std::string Msg(const base::Error& e) { return e ? e.Message() : "ok"; }

class SignaturePolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(F().error, "") << testing::ReadFile(F() / "tools.log");
    static const bool made = [] {
      const SigningFixtures& f = F();
      bool ok = true;
      for (const char* who : {"maker", "other", "plain", "revoked", "rogue"}) {
        ok = ok && f.Sign("installer.exe", std::string(who) + ".exe", "Ombrel Installer", "", who);
      }
      ok = ok && f.Sign("maker.exe", "maker-nested.exe", "Ombrel Installer", "-nest", "maker");
      // One flipped byte inside the signed image (in the NSIS data, before the table).
      std::string b = testing::ReadFile(f / "maker.exe");
      b[b.size() / 3] = char(b[b.size() / 3] ^ 1);
      testing::WriteFile(f / "flipped.exe", b);
      return ok;
    }();
    ASSERT_TRUE(made) << testing::ReadFile(F() / "tools.log");
  }
};

TEST_F(SignaturePolicyTest, VerdictsMatchTheReferenceVerifierOverTheFixtures) {
  for (const char* file : {"maker.exe", "other.exe", "installer.exe", "flipped.exe", "rogue.exe"}) {
    SCOPED_TRACE(file);
    const bool oracle = F().Run(fmt::format("osslsigncode verify -CAfile ca.pem -in {}", file));
    auto ours = verifyAuthenticodeSigner((F() / file).string(), Policy());
    EXPECT_EQ(ours.has_value(), oracle) << (ours ? "" : ours.error().Message());
  }
}

TEST_F(SignaturePolicyTest, OnlyTheMakersIdentityFromATrustedChainPasses) {
  struct Case {
    const char* file;
    std::string want;
  };
  const std::string gate = "verify Authenticode signature and signer identity: file is not signed by a trusted publisher: ";
  const Case cases[] = {
      {"maker.exe", "ok"},
      {"other.exe", "trusted Authenticode signer certificate has no accepted Artifact Signing durable identity EKU"},
      {"plain.exe", "trusted Authenticode signer certificate is missing Artifact Signing public-trust EKU 1.3.6.1.4.1.311.97.1.0"},
      {"installer.exe", gate + "PE image has no embedded Authenticode certificate"},
      {"maker-nested.exe", gate + "authenticode nested signatures are not supported"},
      {"flipped.exe", gate + "the file's digest does not match its signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(Msg(verifyReleaseArtifactSignature((F() / c.file).string(), Policy())), c.want);
  }
  const std::string rogue = Msg(verifyReleaseArtifactSignature((F() / "rogue.exe").string(), Policy()));
  EXPECT_TRUE(rogue.starts_with(gate)) << rogue;
}

TEST_F(SignaturePolicyTest, ARevokedLeafIsRefusedWhereARevocationListIsConfigured) {
  const std::string crl = (F() / "crl.pem").string();
  EXPECT_EQ(Msg(verifyReleaseArtifactSignature((F() / "revoked.exe").string(), Policy())), "ok");
  const std::string refused = Msg(verifyReleaseArtifactSignature((F() / "revoked.exe").string(), Policy(crl)));
  EXPECT_NE(refused.find("certificate revoked"), std::string::npos) << refused;
  EXPECT_EQ(Msg(verifyReleaseArtifactSignature((F() / "maker.exe").string(), Policy(crl))), "ok");
  EXPECT_EQ(Msg(verifyReleaseArtifactSignature((F() / "maker.exe").string(),
                                               Policy((F() / "crl-empty.pem").string()))),
            "ok");
}

TEST(SignaturePolicySettings, SwitchAndAllowList) {
  ReleaseSignaturePolicy p;
  for (const char* on : {" true ", "1", "T", "TRUE"}) {
    p.requireSignedReleaseArtifacts = on;
    EXPECT_TRUE(*signedReleaseArtifactsRequired(p)) << on;
  }
  p.requireSignedReleaseArtifacts = "yes";
  EXPECT_EQ(signedReleaseArtifactsRequired(p).error().Message(),
            "parse signed release policy: strconv.ParseBool: parsing \"yes\": invalid syntax");
  // A release build never turns the checks off; a development build may.
  p.requireSignedReleaseArtifacts = "false";
  EXPECT_EQ(signedReleaseArtifactsRequired(p).error().Message(),
            "release builds require signed release artifacts");
  p.release_build = false;
  EXPECT_FALSE(*signedReleaseArtifactsRequired(p));
  EXPECT_FALSE(verifyReleaseArtifactSignature("/nonexistent", p));

  EXPECT_EQ(parseExpectedReleaseSignerIdentityEKUs("  ").error().Message(),
            "expected release signer identity EKU allow-list is required");
  EXPECT_EQ(parseExpectedReleaseSignerIdentityEKUs("1.2.3,").error().Message(),
            "expected release signer identity EKU \"\" is invalid: must contain at least two numeric arcs");
  EXPECT_EQ(parseExpectedReleaseSignerIdentityEKUs("1.2.3, 1.2.3 ").error().Message(),
            "expected release signer identity EKU allow-list contains a duplicate identity");
  struct Case {
    const char* oid;
    const char* want;
  };
  const Case cases[] = {{"1.2", "ok"},
                        {"2.999", "ok"},
                        {"1", "must contain at least two numeric arcs"},
                        {"1..2", "contains an empty arc"},
                        {"1.02", "contains an arc with a leading zero"},
                        {"1.2a", "contains a non-numeric or oversized arc"},
                        {"1.2147483648", "contains a non-numeric or oversized arc"},
                        {"3.1", "first arc must be 0, 1, or 2"},
                        {"1.40", "second arc must not exceed 39 when the first arc is 0 or 1"}};
  for (const Case& c : cases) EXPECT_EQ(Msg(validateObjectIdentifier(c.oid)), c.want) << c.oid;
}

}  // namespace
}  // namespace ombrel::update

#include "update/release/artifact_signature.h"

namespace ombrel::update {
namespace {

TEST_F(SignaturePolicyTest, OurOwnArtefactsCarryADetachedSignatureOfTheirRoleAndVersion) {
  testing::TempDir tmp;
  const std::string program = (tmp / "ombrel-installer").string();
  testing::WriteFile(program, std::string(4096, '\x7f') + "payload");
  const std::string maker = (F() / "maker.pem").string(), key = (F() / "maker.key").string();
  ASSERT_FALSE(signReleaseArtifact(program, {"Ombrel Installer", "1.5.0", "", "", "", ""}, maker, key));
  auto id = verifyReleaseArtifactIdentity(program, Policy());
  ASSERT_TRUE(id) << id.error().Message();
  EXPECT_EQ(id->role, "Ombrel Installer");
  EXPECT_EQ(id->version, "1.5.0");

  std::string bytes = testing::ReadFile(program);
  bytes[100] = char(bytes[100] ^ 1);
  testing::WriteFile(program, bytes);
  auto flipped = verifyReleaseArtifactIdentity(program, Policy());
  ASSERT_FALSE(flipped);
  EXPECT_TRUE(flipped.error().Message().starts_with(
      "verify release artefact signature: file is not signed by a trusted publisher: "))
      << flipped.error().Message();

  // The same policy: another identity's certificate, or a revoked one, is refused.
  testing::WriteFile(program, "payload");
  ASSERT_FALSE(signReleaseArtifact(program, {"Ombrel Installer", "1.5.0", "", "", "", ""}, (F() / "other.pem").string(),
                                   (F() / "other.key").string()));
  EXPECT_EQ(verifyReleaseArtifactIdentity(program, Policy()).error().Message(),
            "trusted Authenticode signer certificate has no accepted Artifact Signing durable identity EKU");
  ASSERT_FALSE(signReleaseArtifact(program, {"Ombrel Installer", "1.5.0", "", "", "", ""}, (F() / "revoked.pem").string(),
                                   (F() / "revoked.key").string()));
  EXPECT_TRUE(verifyReleaseArtifactIdentity(program, Policy()));
  EXPECT_FALSE(verifyReleaseArtifactIdentity(program, Policy((F() / "crl.pem").string())));
}

}  // namespace
}  // namespace ombrel::update
