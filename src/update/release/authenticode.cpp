#include "update/release/authenticode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/asn1.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

#include "base/files/read_at.h"
#include "update/release/openssl_parts.h"
#include "platform/unique_fd.h"
#include "update/release/pe_image.h"

namespace ombrel::update {
namespace {

using base::Error;
using Oid = std::vector<uint64_t>;

const Oid kSignedDataOid{1, 2, 840, 113549, 1, 7, 2};
const Oid kSpcSpOpusInfoOid{1, 3, 6, 1, 4, 1, 311, 2, 1, 12};
const Oid kNestedSignatureOid{1, 3, 6, 1, 4, 1, 311, 2, 4, 1};

uint32_t U16(std::string_view b, size_t at) { return uint8_t(b[at]) | uint32_t(uint8_t(b[at + 1])) << 8; }
uint32_t U32(std::string_view b, size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }

bool Is(const DerElement& e, int cls, uint32_t tag) { return e.cls == cls && e.tag == tag; }

uint64_t Align8(uint64_t n) { return (n + 7) & ~uint64_t(7); }

base::Result<platform::UniqueFd> OpenForReading(const std::string& path) {
  platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return base::Failf("open {}: {}", path, std::strerror(errno));
  return fd;
}

// An attribute SEQUENCE { type OID, values SET } with its checks' own messages.
struct AttributeMessages {
  const char* malformed;
  const char* type;
  const char* oid;
  const char* values;
};

struct Attribute {
  Oid type;
  DerElement values;
};

base::Result<Attribute> ReadAttribute(const DerElement& e, const AttributeMessages& m) {
  if (!Is(e, 0, 16)) return base::Failf("{}", m.malformed);
  auto type = consumeASN1Value(e.content);
  if (!type) return base::Failf("{}", m.type);
  auto oid = decodeObjectIdentifier(type->element.full);
  if (!oid) return base::Failf("{}", m.oid);
  auto values = consumeASN1Value(type->rest);
  if (!values || !Is(values->element, 0, 17) || !values->rest.empty()) return base::Failf("{}", m.values);
  return Attribute{*oid, values->element};
}

template <typename Fn>
Error ForEachElement(std::string_view content, const char* malformed, Fn fn) {
  while (!content.empty()) {
    auto r = consumeASN1Value(content);
    if (!r) return Error::New(malformed);
    TRY(fn(r->element));
    content = r->rest;
  }
  return Error();
}

X509Ptr ParseX509(std::string_view der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* x = d2i_X509(nullptr, &p, long(der.size()));
  if (x != nullptr && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    X509_free(x);
    x = nullptr;
  }
  return X509Ptr(x);
}

std::string NameDer(const X509_NAME* name) {
  unsigned char* out = nullptr;
  const int n = i2d_X509_NAME(name, &out);
  if (n <= 0) return {};
  std::string s(reinterpret_cast<char*>(out), size_t(n));
  OPENSSL_free(out);
  return s;
}

}  // namespace

base::Result<std::string> readAuthenticodeSignedDataFile(int fd) {
  auto pe = readPeHeaders(fd);
  if (!pe) return base::Fail(base::Wrap(pe.error(), "parse signed PE image"));
  if (!pe->known_optional) return base::Failf("signed PE image has an unsupported optional header");
  if (pe->cert_offset == 0 || pe->cert_size < 8) {
    return base::Failf("PE image has no embedded Authenticode certificate");
  }
  if (pe->cert_size > kAuthenticodeTableLimit) {
    return base::Failf("authenticode certificate table exceeds {} bytes", kAuthenticodeTableLimit);
  }
  struct stat st;
  if (fstat(fd, &st) != 0) return base::Failf("inspect signed PE image: {}", std::strerror(errno));
  if (st.st_size < 0 || uint64_t(pe->cert_offset) + pe->cert_size > uint64_t(st.st_size)) {
    return base::Failf("authenticode certificate table is outside the PE image");
  }
  auto table = base::ReadExactAt(fd, pe->cert_offset, pe->cert_size);
  if (!table) return base::Fail(base::Wrap(table.error(), "read Authenticode certificate table"));
  const std::string_view t = *table;
  const uint32_t length = U32(t, 0);
  if (length < 8 || length > t.size()) {
    return base::Failf("authenticode certificate table has an invalid length");
  }
  if (t.size() != Align8(length)) {
    return base::Failf("authenticode certificate table must contain exactly one aligned entry");
  }
  if (U16(t, 4) != 0x0200) return base::Failf("unsupported Authenticode certificate revision {}", U16(t, 4));
  if (U16(t, 6) != 2) return base::Failf("unsupported Authenticode certificate type {}", U16(t, 6));
  auto der = consumeASN1Value(t.substr(8, length - 8));
  if (!der || !Is(der->element, 0, 16)) return base::Failf("authenticode PKCS7 signed data is malformed");
  const size_t end = 8 + der->element.full.size();
  if (t.size() != Align8(end)) return base::Failf("authenticode certificate entry contains trailing data");
  for (size_t i = end; i < t.size(); ++i) {
    if (t[i] != 0) return base::Failf("authenticode certificate entry contains non-zero trailing data");
  }
  return std::string(der->element.full);
}

base::Result<std::string> readAuthenticodeSignedData(const std::string& path) {
  platform::UniqueFd fd = TRY(OpenForReading(path));
  return readAuthenticodeSignedDataFile(fd.get());
}

base::Result<PKCS7SignerIdentity> findPKCS7SignerIdentity(std::string_view der) {
  // ContentInfo
  auto ci = consumeASN1Value(der);
  if (!ci || !Is(ci->element, 0, 16) || !ci->rest.empty()) {
    return base::Failf("parse Authenticode PKCS7 content: asn1: structure error");
  }
  auto type = consumeASN1Value(ci->element.content);
  if (!type) return base::Failf("parse Authenticode PKCS7 content: {}", type.error().Message());
  auto oid = decodeObjectIdentifier(type->element.full);
  if (!oid) return base::Fail(base::Wrap(oid.error(), "parse Authenticode PKCS7 content"));
  auto explicit0 = consumeASN1Value(type->rest);
  if (!explicit0 || !Is(explicit0->element, 2, 0) || !explicit0->rest.empty()) {
    return base::Failf("parse Authenticode PKCS7 content: asn1: structure error");
  }
  if (*oid != kSignedDataOid) return base::Failf("authenticode certificate does not contain PKCS7 signed data");
  auto sd = consumeASN1Value(explicit0->element.content);
  if (!sd || sd->element.tag != 16) return base::Failf("parse Authenticode signed-data sequence");
  std::string_view rest = sd->element.content;
  for (int i = 0; i < 3; ++i) {
    auto skip = consumeASN1Value(rest);
    if (!skip) return base::Failf("parse Authenticode signed-data fields");
    rest = skip->rest;
  }
  auto certs = consumeASN1Value(rest);
  if (!certs || !Is(certs->element, 2, 0)) return base::Failf("authenticode signed data has no certificate set");
  if (certs->rest.empty()) return base::Failf("authenticode signed data has no signer information");
  auto next = consumeASN1Value(certs->rest);
  if (!next) return base::Failf("parse Authenticode signer information");
  if (Is(next->element, 2, 1)) {
    next = consumeASN1Value(next->rest);
    if (!next) return base::Failf("parse Authenticode signer set");
  }
  if (next->element.tag != 17 || !next->rest.empty()) return base::Failf("authenticode signer set is malformed");
  auto signer = consumeASN1Value(next->element.content);
  if (!signer || signer->element.tag != 16 || !signer->rest.empty()) {
    return base::Failf("authenticode signer information is malformed");
  }
  rest = signer->element.content;
  auto version = consumeASN1Value(rest);
  if (!version) return base::Fail(base::Wrap(version.error(), "parse Authenticode signer version"));
  auto identifier = consumeASN1Value(version->rest);
  if (!identifier) return base::Fail(base::Wrap(identifier.error(), "parse Authenticode signer identifier"));
  auto digest = consumeASN1Value(identifier->rest);
  if (!digest) return base::Fail(base::Wrap(digest.error(), "parse Authenticode signer digest algorithm"));
  auto attrs = consumeASN1Value(digest->rest);
  if (!attrs || !Is(attrs->element, 2, 0)) return base::Failf("authenticode signer has no valid signed attributes");
  const std::string name = TRY(parsePKCS7SignedDescriptionAttributes(attrs->element.content));
  auto enc = consumeASN1Value(attrs->rest);
  if (!enc) return base::Fail(base::Wrap(enc.error(), "parse Authenticode signer encryption algorithm"));
  auto sig = consumeASN1Value(enc->rest);
  if (!sig) return base::Fail(base::Wrap(sig.error(), "parse Authenticode encrypted digest"));
  if (!sig->rest.empty()) {
    auto unsigned_attrs = consumeASN1Value(sig->rest);
    if (!unsigned_attrs || !Is(unsigned_attrs->element, 2, 1) || !unsigned_attrs->rest.empty()) {
      return base::Failf("authenticode unsigned signer attributes are malformed");
    }
    TRY(rejectNestedAuthenticodeSignatures(unsigned_attrs->element.content));
  }
  const std::vector<std::string> list = TRY(parsePKCS7Certificates(certs->element.content));
  PKCS7SignerIdentity out;
  out.certificate_der = TRY(selectPKCS7SignerCertificate(list, identifier->element));
  out.program_name = name;
  return out;
}

base::Result<std::string> authenticodeSignedDescription(const std::string& path) {
  const std::string der = TRY(readAuthenticodeSignedData(path));
  const PKCS7SignerIdentity id = TRY(findPKCS7SignerIdentity(der));
  if (id.program_name.empty()) return base::Failf("authenticode signature has no signed content description");
  return id.program_name;
}

base::Result<std::vector<std::string>> parsePKCS7Certificates(std::string_view content) {
  std::vector<std::string> out;
  TRY(ForEachElement(content, "parse Authenticode certificate set", [&](const DerElement& e) -> Error {
    if (!Is(e, 0, 16)) return Error();
    if (!ParseX509(e.full)) return Error::New("parse Authenticode signer certificate: x509: malformed certificate");
    out.emplace_back(e.full);
    return Error();
  }));
  if (out.empty()) return base::Failf("authenticode PKCS7 data contains no X.509 certificates");
  return out;
}

base::Result<std::string> selectPKCS7SignerCertificate(const std::vector<std::string>& certificates,
                                                       const DerElement& identifier) {
  std::vector<std::string> candidates;
  auto add = [&](const std::string& der) {
    for (const std::string& c : candidates) {
      if (c == der) return;
    }
    candidates.push_back(der);
  };
  if (Is(identifier, 0, 16)) {
    const char* malformed = "authenticode issuer-and-serial signer identifier is malformed";
    auto issuer = consumeASN1Value(identifier.content);
    if (!issuer || !Is(issuer->element, 0, 16)) return base::Failf("{}", malformed);
    auto serial = consumeASN1Value(issuer->rest);
    if (!serial || !Is(serial->element, 0, 2) || !serial->rest.empty()) return base::Failf("{}", malformed);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(serial->element.full.data());
    std::unique_ptr<ASN1_INTEGER, decltype(&ASN1_INTEGER_free)> want(
        d2i_ASN1_INTEGER(nullptr, &p, long(serial->element.full.size())), ASN1_INTEGER_free);
    if (!want) return base::Failf("{}", malformed);
    for (const std::string& der : certificates) {
      X509Ptr x = ParseX509(der);
      if (!x) continue;
      if (ASN1_INTEGER_cmp(X509_get0_serialNumber(x.get()), want.get()) == 0 &&
          NameDer(X509_get_issuer_name(x.get())) == issuer->element.full) {
        add(der);
      }
    }
  } else if (Is(identifier, 2, 0)) {
    if (identifier.content.empty()) return base::Failf("authenticode subject-key signer identifier is empty");
    for (const std::string& der : certificates) {
      X509Ptr x = ParseX509(der);
      if (!x) continue;
      const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(x.get());
      if (ski != nullptr &&
          std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(ski)),
                           size_t(ASN1_STRING_length(ski))) == identifier.content) {
        add(der);
      }
    }
  } else {
    return base::Failf("authenticode signer identifier uses an unsupported form");
  }
  if (candidates.empty()) return base::Failf("authenticode signer certificate was not found in the PKCS7 certificate set");
  if (candidates.size() > 1) return base::Failf("authenticode signer certificate identifier is ambiguous");
  return candidates.front();
}

base::Result<std::string> parsePKCS7SignedDescriptionAttributes(std::string_view content) {
  const AttributeMessages m{"authenticode signed attribute is malformed",
                            "parse Authenticode signed attribute type",
                            "parse Authenticode signed attribute OID",
                            "authenticode signed attribute values are malformed"};
  std::string name;
  bool seen = false;
  while (!content.empty()) {
    auto r = consumeASN1Value(content);
    if (!r) return base::Failf("{}", m.malformed);
    content = r->rest;
    const Attribute a = TRY(ReadAttribute(r->element, m));
    if (a.type != kSpcSpOpusInfoOid) continue;
    if (seen) return base::Failf("authenticode signature contains duplicate signed content descriptions");
    seen = true;
    auto value = consumeASN1Value(a.values.content);
    if (!value || !value->rest.empty()) {
      return base::Failf("authenticode signed content description has multiple or malformed values");
    }
    name = TRY(parseSpcSpOpusInfo(value->element.full));
  }
  return name;
}

base::Result<std::string> parseSpcSpOpusInfo(std::string_view full) {
  auto seq = consumeASN1Value(full);
  if (!seq || !Is(seq->element, 0, 16) || !seq->rest.empty()) {
    return base::Failf("authenticode signed content description is malformed");
  }
  auto program = consumeASN1Value(seq->element.content);
  if (!program || !Is(program->element, 2, 0)) return base::Failf("authenticode signature has no signed program name");
  auto str = consumeASN1Value(program->element.content);
  if (!str || str->element.cls != 2 || !str->rest.empty()) {
    return base::Failf("authenticode signed program name is malformed");
  }
  std::string name;
  const std::string_view c = str->element.content;
  if (str->element.tag == 0) {
    if (c.size() % 2 != 0) return base::Failf("authenticode signed Unicode program name is malformed");
    for (size_t i = 0; i < c.size(); i += 2) {
      const uint32_t u = uint32_t(uint8_t(c[i])) << 8 | uint8_t(c[i + 1]);
      if (u >= 0xD800 && u <= 0xDFFF) {
        return base::Failf("authenticode signed Unicode program name contains a surrogate");
      }
      if (u < 0x80) {
        name += char(u);
      } else if (u < 0x800) {
        name += char(0xC0 | (u >> 6));
        name += char(0x80 | (u & 0x3F));
      } else {
        name += char(0xE0 | (u >> 12));
        name += char(0x80 | ((u >> 6) & 0x3F));
        name += char(0x80 | (u & 0x3F));
      }
    }
  } else if (str->element.tag == 1) {
    for (char ch : c) {
      if (uint8_t(ch) >= 0x80) return base::Failf("authenticode signed ASCII program name is malformed");
    }
    name = std::string(c);
  } else {
    return base::Failf("authenticode signed program name uses an unsupported string type");
  }
  if (name.empty()) return base::Failf("authenticode signed program name is empty");
  std::set<uint32_t> tags;
  std::string_view rest = program->rest;
  while (!rest.empty()) {
    auto r = consumeASN1Value(rest);
    if (!r || r->element.cls != 2 || (r->element.tag != 1 && r->element.tag != 2) ||
        !tags.insert(r->element.tag).second) {
      return base::Failf("authenticode signed content description has malformed optional fields");
    }
    rest = r->rest;
  }
  return name;
}

Error rejectNestedAuthenticodeSignatures(std::string_view content) {
  const AttributeMessages m{"authenticode unsigned signer attribute is malformed",
                            "parse Authenticode unsigned signer attribute type",
                            "parse Authenticode unsigned signer attribute OID",
                            "authenticode unsigned signer attribute values are malformed"};
  while (!content.empty()) {
    auto r = consumeASN1Value(content);
    if (!r) return Error::New(m.malformed);
    content = r->rest;
    auto a = ReadAttribute(r->element, m);
    if (!a) return a.error();
    if (a->type == kNestedSignatureOid) return Error::New("authenticode nested signatures are not supported");
  }
  return Error();
}

std::string_view String(nsisArtifactRole role) {
  switch (role) {
    case nsisArtifactRole::kInstaller: return "installer";
    case nsisArtifactRole::kUninstaller: return "uninstaller";
    default: return "unknown";
  }
}

base::Result<nsisArtifactRole> readNSISArtifactRole(const std::string& path) {
  platform::UniqueFd fd = TRY(OpenForReading(path));
  auto pe = readPeHeaders(fd.get());
  if (!pe) return base::Fail(base::Wrap(pe.error(), "parse NSIS PE image"));
  const uint64_t at = TRY(peOverlayOffset(*pe));
  if (at == 0) return base::Failf("NSIS PE image has no data");
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return base::Failf("stat NSIS PE image: {}", std::strerror(errno));
  if (at > uint64_t(INT64_MAX)) return base::Failf("NSIS PE overlay offset exceeds the supported file size");
  if (st.st_size < 0 || uint64_t(st.st_size) < at || uint64_t(st.st_size) - at < 28) {
    return base::Failf("PE image has no complete NSIS first header");
  }
  auto h = base::ReadExactAt(fd.get(), at, 28);
  if (!h) return base::Fail(base::Wrap(h.error(), "read NSIS first header"));
  const std::string_view b = *h;
  const uint32_t flags = U32(b, 0);
  if (flags >= 16 || U32(b, 4) != 0xDEADBEEF || b.substr(8, 12) != "NullsoftInst") {
    return base::Failf("PE image does not contain a valid NSIS first header");
  }
  const uint32_t header_len = U32(b, 20), data_len = U32(b, 24);
  if (header_len == 0 || data_len < 28 || at + data_len > uint64_t(st.st_size)) {
    return base::Failf("NSIS first header contains invalid lengths");
  }
  return (flags & 1) ? nsisArtifactRole::kUninstaller : nsisArtifactRole::kInstaller;
}

Error requireNSISArtifactRole(const std::string& path, nsisArtifactRole expected) {
  const nsisArtifactRole got = TRY(readNSISArtifactRole(path));
  if (got != expected) {
    return Error::Format("NSIS artifact role is {}, expected {}", String(got), String(expected));
  }
  return Error();
}

}  // namespace ombrel::update
