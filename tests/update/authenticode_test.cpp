#include "update/release/authenticode.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/test_support.h"
#include "update/release/pe_image.h"
#include "update/signing_fixtures.h"

namespace ombrel::update {
namespace {

namespace fs = std::filesystem;
using testing_support::SigningFixtures;

const SigningFixtures& F() { return SigningFixtures::Get(); }

std::string Msg(const base::Error& e) { return e ? e.Message() : "ok"; }

template <typename T>
std::string Msg(const base::Result<T>& r) {
  return r ? "ok" : r.error().Message();
}

void PutU32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char((v >> (8 * i)) & 0xff);
}
void PutU16(std::string& s, size_t at, uint32_t v) {
  s[at] = char(v & 0xff);
  s[at + 1] = char((v >> 8) & 0xff);
}

PeHeaders Headers(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  auto pe = readPeHeaders(fd);
  close(fd);
  return *pe;
}

class AuthenticodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(F().error, "");
    static bool signed_once = [] {
      const SigningFixtures& f = F();
      bool ok = f.Sign("installer.exe", "signed.exe", "Ombrel Installer");
      ok = ok && f.Sign("signed.exe", "nested.exe", "Ombrel Installer", "-nest");
      // An uninstaller: the same package with bit 0 of its first header's flags set.
      std::string bytes = testing::ReadFile(f / "installer.exe");
      const uint64_t at = *peOverlayOffset(Headers((f / "installer.exe").string()));
      bytes[at] = char(bytes[at] | 1);
      testing::WriteFile(f / "uninstaller-unsigned.exe", bytes);
      ok = ok && f.Sign("uninstaller-unsigned.exe", "uninstaller.exe", "Ombrel Uninstaller");
      return ok;
    }();
    ASSERT_TRUE(signed_once) << testing::ReadFile(F() / "tools.log");
  }

  // A copy of the signed installer changed by edit(bytes, headers).
  std::string Tampered(const std::function<void(std::string&, const PeHeaders&)>& edit) {
    const std::string src = (F() / "signed.exe").string();
    std::string bytes = testing::ReadFile(src);
    edit(bytes, Headers(src));
    const fs::path out = tmp_ / "tampered.exe";
    testing::WriteFile(out, bytes);
    return out.string();
  }

  testing::TempDir tmp_;
};

TEST_F(AuthenticodeTest, ASignedInstallerNamesItsRoleAndItsSigner) {
  auto name = authenticodeSignedDescription((F() / "signed.exe").string());
  ASSERT_TRUE(name) << name.error().Message();
  EXPECT_EQ(*name, "Ombrel Installer");
  auto id = findPKCS7SignerIdentity(*readAuthenticodeSignedData((F() / "signed.exe").string()));
  ASSERT_TRUE(id) << id.error().Message();
  EXPECT_EQ(id->certificate_der, testing::ReadFile(F() / "leaf.der"));
  EXPECT_EQ(*authenticodeSignedDescription((F() / "uninstaller.exe").string()), "Ombrel Uninstaller");
}

TEST_F(AuthenticodeTest, UnsignedAndNestedSignaturesAreRefused) {
  EXPECT_EQ(Msg(authenticodeSignedDescription((F() / "installer.exe").string())),
            "PE image has no embedded Authenticode certificate");
  EXPECT_EQ(Msg(authenticodeSignedDescription((F() / "nested.exe").string())),
            "authenticode nested signatures are not supported");
}

TEST_F(AuthenticodeTest, TheCertificateTableMustHoldExactlyOneCleanEntry) {
  struct Case {
    const char* name;
    std::function<void(std::string&, const PeHeaders&)> edit;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"size 7", [](std::string& b, const PeHeaders& pe) { PutU32(b, pe.cert_entry_offset + 4, 7); },
       "PE image has no embedded Authenticode certificate"},
      {"over 16 MiB",
       [](std::string& b, const PeHeaders& pe) { PutU32(b, pe.cert_entry_offset + 4, 16777217); },
       "authenticode certificate table exceeds 16777216 bytes"},
      {"one byte past the end",
       [](std::string& b, const PeHeaders& pe) { PutU32(b, pe.cert_entry_offset + 4, pe.cert_size + 1); },
       "authenticode certificate table is outside the PE image"},
      {"revision 0x0100", [](std::string& b, const PeHeaders& pe) { PutU16(b, pe.cert_offset + 4, 0x0100); },
       "unsupported Authenticode certificate revision 256"},
      {"type 1", [](std::string& b, const PeHeaders& pe) { PutU16(b, pe.cert_offset + 6, 1); },
       "unsupported Authenticode certificate type 1"},
      {"a second entry",
       [](std::string& b, const PeHeaders& pe) {
         b += b.substr(pe.cert_offset, pe.cert_size);
         PutU32(b, pe.cert_entry_offset + 4, pe.cert_size * 2);
       },
       "authenticode certificate table must contain exactly one aligned entry"},
      {"trailing data in the entry",
       [](std::string& b, const PeHeaders& pe) {
         b += std::string(8, '\0');
         PutU32(b, pe.cert_entry_offset + 4, pe.cert_size + 8);
         PutU32(b, pe.cert_offset, pe.cert_size + 8);
       },
       "authenticode certificate entry contains trailing data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Msg(readAuthenticodeSignedData(Tampered(c.edit))), c.want);
  }
  // Non-zero padding, where the entry has any.
  const PeHeaders pe = Headers((F() / "signed.exe").string());
  const std::string der = *readAuthenticodeSignedData((F() / "signed.exe").string());
  if (8 + der.size() < pe.cert_size) {
    EXPECT_EQ(Msg(readAuthenticodeSignedData(
                  Tampered([](std::string& b, const PeHeaders& p) { b[p.cert_offset + p.cert_size - 1] = 1; }))),
              "authenticode certificate entry contains non-zero trailing data");
  }
}

TEST_F(AuthenticodeTest, TheNsisFirstHeaderTellsInstallerFromUninstaller) {
  EXPECT_EQ(String(*readNSISArtifactRole((F() / "signed.exe").string())), "installer");
  EXPECT_EQ(String(*readNSISArtifactRole((F() / "uninstaller.exe").string())), "uninstaller");
  EXPECT_EQ(Msg(requireNSISArtifactRole((F() / "uninstaller.exe").string(), nsisArtifactRole::kInstaller)),
            "NSIS artifact role is uninstaller, expected installer");
  const std::string src = (F() / "installer.exe").string();
  const uint64_t at = *peOverlayOffset(Headers(src));
  for (uint32_t flags : {0u, 2u, 4u, 8u, 16u}) {
    SCOPED_TRACE(flags);
    std::string b = testing::ReadFile(src);
    PutU32(b, at, flags);
    testing::WriteFile(tmp_ / "f.exe", b);
    auto role = readNSISArtifactRole((tmp_ / "f.exe").string());
    EXPECT_EQ(role ? std::string(String(*role)) : role.error().Message(),
              flags == 16 ? "PE image does not contain a valid NSIS first header" : "installer");
  }
  // Shifted by alignment bytes, the header is not where it must be.
  std::string b = testing::ReadFile(src);
  b.insert(at, 8, '\0');
  testing::WriteFile(tmp_ / "s.exe", b);
  EXPECT_EQ(Msg(readNSISArtifactRole((tmp_ / "s.exe").string())),
            "PE image does not contain a valid NSIS first header");
}

// DER by hand for the description and signer cases.
std::string Tlv(uint8_t tag, const std::string& content) {
  std::string out(1, char(tag));
  if (content.size() < 128) {
    out += char(content.size());
  } else {
    out += char(0x82);
    out += char(content.size() >> 8);
    out += char(content.size() & 0xff);
  }
  return out + content;
}
std::string Bmp(std::u16string_view s) {
  std::string out;
  for (char16_t c : s) {
    out += char(c >> 8);
    out += char(c & 0xff);
  }
  return out;
}

TEST(SpcSpOpusInfo, ProgramNamesInEitherStringTypeAndTheirFaults) {
  auto opus = [](const std::string& inner) { return Tlv(0x30, inner); };
  auto program = [](uint8_t tag, const std::string& s) { return Tlv(0xA0, Tlv(tag, s)); };
  struct Case {
    const char* name;
    std::string der;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"ascii", opus(program(0x81, "Ombrel Installer")), "Ombrel Installer"},
      {"unicode", opus(program(0x80, Bmp(u"Ombrel Installer"))), "Ombrel Installer"},
      {"odd unicode", opus(program(0x80, "abc")), "authenticode signed Unicode program name is malformed"},
      {"surrogate", opus(program(0x80, Bmp(u"\xD83D\xDE00"))),
       "authenticode signed Unicode program name contains a surrogate"},
      {"high ascii", opus(program(0x81, "\xC3\xA9")), "authenticode signed ASCII program name is malformed"},
      {"empty", opus(program(0x81, "")), "authenticode signed program name is empty"},
      {"only [1]", opus(Tlv(0xA1, Tlv(0x80, ""))), "authenticode signature has no signed program name"},
      {"[2] before [1]", opus(program(0x81, "A") + Tlv(0xA2, "") + Tlv(0xA1, "")), "A"},
      {"[1] twice", opus(program(0x81, "A") + Tlv(0xA1, "") + Tlv(0xA1, "")),
       "authenticode signed content description has malformed optional fields"},
      {"not a sequence", Tlv(0x31, program(0x81, "A")), "authenticode signed content description is malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseSpcSpOpusInfo(c.der);
    EXPECT_EQ(got ? *got : got.error().Message(), c.want);
  }
  // Two descriptions among the signed attributes.
  const std::string oid = Tlv(0x06, std::string("\x2b\x06\x01\x04\x01\x82\x37\x02\x01\x0c", 10));
  const std::string attr = Tlv(0x30, oid + Tlv(0x31, opus(program(0x81, "A"))));
  EXPECT_EQ(*parsePKCS7SignedDescriptionAttributes(attr), "A");
  EXPECT_EQ(parsePKCS7SignedDescriptionAttributes(attr + attr).error().Message(),
            "authenticode signature contains duplicate signed content descriptions");
}

TEST_F(AuthenticodeTest, TheSignerCertificateIsOneAndOnlyOne) {
  const std::string leaf = testing::ReadFile(F() / "leaf.der");
  const std::string twin = testing::ReadFile(F() / "twin.der");
  auto leaf_cert = consumeASN1Value(leaf);
  // The issuer and serial number as a signer names them: TBSCertificate's serial and issuer.
  auto tbs = consumeASN1Value(leaf_cert->element.content);
  auto version = consumeASN1Value(tbs->element.content);
  auto serial = consumeASN1Value(version->rest);
  auto sigalg = consumeASN1Value(serial->rest);
  auto issuer = consumeASN1Value(sigalg->rest);
  const std::string ias = Tlv(0x30, std::string(issuer->element.full) + std::string(serial->element.full));
  const DerElement id = consumeASN1Value(ias)->element;
  EXPECT_EQ(*selectPKCS7SignerCertificate({leaf, leaf}, id), leaf);
  EXPECT_EQ(selectPKCS7SignerCertificate({leaf, twin}, id).error().Message(),
            "authenticode signer certificate identifier is ambiguous");
  const std::string nobody = Tlv(0x80, "\x01\x02");
  EXPECT_EQ(selectPKCS7SignerCertificate({leaf}, consumeASN1Value(nobody)->element).error().Message(),
            "authenticode signer certificate was not found in the PKCS7 certificate set");
  EXPECT_EQ(parsePKCS7Certificates(Tlv(0xA1, "")).error().Message(),
            "authenticode PKCS7 data contains no X.509 certificates");
}

}  // namespace
}  // namespace ombrel::update
