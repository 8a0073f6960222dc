// Release files made by the tests: a tiny NSIS installer (makensis), a test CA and a leaf
// code-signing certificate (openssl), and signed copies (osslsigncode), all in one folder made
// once per test program.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "update/release/signature_policy.h"

namespace ombrel::update::testing_support {

class SigningFixtures {
 public:
  // The folder; empty when a tool failed (the message says which).
  static const SigningFixtures& Get() {
    static const SigningFixtures f;
    return f;
  }
  std::filesystem::path dir;
  std::string error;

  ~SigningFixtures() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  std::filesystem::path operator/(const std::string& name) const { return dir / name; }

  // The release policy that trusts the test CA and the maker's identity usage.
  ReleaseSignaturePolicy Policy() const {
    ReleaseSignaturePolicy p;
    p.expectedReleaseSignerIdentityEKUs = "1.3.6.1.4.1.311.97.990.1";
    p.trust_store = (dir / "ca.pem").string();
    return p;
  }

  // Runs a shell command in the folder; false when it fails.
  bool Run(const std::string& cmd) const {
    return std::system(fmt::format("cd '{}' && ({}) >>tools.log 2>&1", dir.string(), cmd).c_str()) == 0;
  }

  // osslsigncode's signature of in as out, by the leaf, with the given program name.
  bool Sign(const std::string& in, const std::string& out, const std::string& name,
            const std::string& extra = "", const std::string& signer = "leaf") const {
    return Run(fmt::format("rm -f {1} && osslsigncode sign {3} -certs {4}.pem -key {5}.key -n '{2}' "
                           "-h sha256 -in {0} -out {1}", in, out, name, extra, signer,
                           signer == "rogue" ? "maker" : signer));
  }

  // A release installer package (NSIS) with the maker's version resource for the version,
  // signed by the maker's leaf with the installer role; unsigned when sign is false.
  std::string ReleaseInstaller(const std::string& name, const std::string& version, bool sign = true) const {
    const std::string nsi = fmt::format(
        "Unicode true\nOutFile \"{0}-raw.exe\"\nRequestExecutionLevel user\nVIProductVersion \"1.0.0.0\"\n"
        "VIAddVersionKey /LANG=1033 \"CompanyName\" \"Halvorn Ltd\"\n"
        "VIAddVersionKey /LANG=1033 \"ProductName\" \"Ombrel\"\n"
        "VIAddVersionKey /LANG=1033 \"FileDescription\" \"Ombrel Installer\"\n"
        "VIAddVersionKey /LANG=1033 \"OriginalFilename\" \"ombrel-windows-amd64-installer.exe\"\n"
        "VIAddVersionKey /LANG=1033 \"ProductVersion\" \"{1}\"\n"
        "VIAddVersionKey /LANG=1033 \"FileVersion\" \"{1}\"\nSection\nSectionEnd\n",
        name, version);
    if (!Run(fmt::format("printf '%s' '{}' > {}.nsi && makensis -V1 {}.nsi", nsi, name, name))) return "";
    if (!sign) return (dir / (name + "-raw.exe")).string();
    if (!Sign(name + "-raw.exe", name + ".exe", "Ombrel Installer", "", "maker")) return "";
    return (dir / (name + ".exe")).string();
  }

 private:
  SigningFixtures() {
    char tmpl[] = "/tmp/ombrel-signing-XXXXXX";
    dir = mkdtemp(tmpl);
    const char* steps[] = {
        "printf 'Unicode true\\nOutFile \"installer.exe\"\\nRequestExecutionLevel user\\nSection\\n"
        "SectionEnd\\n' > t.nsi && makensis -V1 t.nsi",
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 "
        "-subj '/CN=Ombrel Test CA' -addext 'basicConstraints=critical,CA:TRUE' "
        "-addext 'keyUsage=critical,keyCertSign,cRLSign'",
        "openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr "
        "-subj '/CN=Halvorn Ltd/O=Halvorn Ltd'",
        "printf 'basicConstraints=CA:FALSE\\nkeyUsage=critical,digitalSignature\\n"
        "extendedKeyUsage=codeSigning\\nsubjectKeyIdentifier=hash\\n' > leaf.ext && "
        "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 4660 -out leaf.pem "
        "-days 30 -extfile leaf.ext && openssl x509 -in leaf.pem -outform DER -out leaf.der",
        // A second certificate with the leaf's issuer and serial number.
        "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 4660 -days 29 "
        "-out twin.pem -extfile leaf.ext && openssl x509 -in twin.pem -outform DER -out twin.der",
        // Leaves for the signer policy: the maker's (code signing, the public-trust usage and
        // the maker's identity), another identity's, one without the public-trust usage, and
        // one the CA revokes.
        "for n in maker:1 other:2 plain:0 revoked:1; do name=${n%:*}; id=${n#*:}; "
        "ekus=codeSigning; [ $id != 0 ] && ekus=\"$ekus,1.3.6.1.4.1.311.97.1.0,1.3.6.1.4.1.311.97.990.$id\"; "
        "printf 'basicConstraints=CA:FALSE\\nkeyUsage=critical,digitalSignature\\n"
        "extendedKeyUsage=%s\\nsubjectKeyIdentifier=hash\\n' \"$ekus\" > $name.ext && "
        "openssl req -newkey rsa:2048 -nodes -keyout $name.key -out $name.csr -subj \"/CN=$name\" && "
        "openssl x509 -req -in $name.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $name.pem "
        "-days 30 -extfile $name.ext || exit 1; done",
        "mkdir -p db && touch db/index.txt && echo 1000 > db/crlnumber && "
        "printf '[ca]\\ndefault_ca=d\\n[d]\\ndatabase=db/index.txt\\ncrlnumber=db/crlnumber\\n"
        "default_md=sha256\\ndefault_crl_days=30\\ncertificate=ca.pem\\nprivate_key=ca.key\\n' > ca.cnf && "
        "openssl ca -config ca.cnf -gencrl -out crl-empty.pem && "
        "openssl ca -config ca.cnf -revoke revoked.pem && openssl ca -config ca.cnf -gencrl -out crl.pem",
        // A CA nobody trusts, with a leaf like the maker's.
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout rogue-ca.key -out rogue-ca.pem -days 30 "
        "-subj '/CN=Rogue CA' -addext 'basicConstraints=critical,CA:TRUE' && "
        "openssl x509 -req -in maker.csr -CA rogue-ca.pem -CAkey rogue-ca.key -CAcreateserial "
        "-out rogue.pem -days 30 -extfile maker.ext",
    };
    for (const char* s : steps) {
      if (!Run(s)) {
        error = fmt::format("fixture step failed: {} (see {}/tools.log)", s, dir.string());
        return;
      }
    }
  }
};

}  // namespace ombrel::update::testing_support
