#include "update/release/signature_policy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <memory>

#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "platform/unique_fd.h"
#include "update/release/artifact_signature.h"
#include "update/release/openssl_parts.h"
#include "update/release/authenticode.h"
#include "update/release/der.h"
#include "update/release/pe_image.h"
#include "update/release/release_version.h"

#ifndef OMBREL_REQUIRE_SIGNED_RELEASE_ARTIFACTS
#define OMBREL_REQUIRE_SIGNED_RELEASE_ARTIFACTS "true"
#endif
#ifndef OMBREL_RELEASE_SIGNER_IDENTITY_EKUS
#define OMBREL_RELEASE_SIGNER_IDENTITY_EKUS ""
#endif
#ifndef OMBREL_RELEASE_TRUST_STORE
#define OMBREL_RELEASE_TRUST_STORE ""
#endif
#ifndef OMBREL_RELEASE_CRL
#define OMBREL_RELEASE_CRL ""
#endif

namespace ombrel::update {
namespace {

using base::Error;

// The digest of the PE image as Authenticode defines it: everything but the CheckSum field,
// the certificate directory entry and the certificate table.
base::Result<std::string> PeImageDigest(int fd, const PeHeaders& pe, const EVP_MD* md) {
  struct stat st;
  if (fstat(fd, &st) != 0) return base::Failf("{}", std::strerror(errno));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  EVP_DigestInit_ex(ctx.get(), md, nullptr);
  const uint64_t size = uint64_t(st.st_size);
  const std::pair<uint64_t, uint64_t> skips[] = {
      {pe.checksum_offset, 4}, {pe.cert_entry_offset, 8}, {pe.cert_offset, pe.cert_size}};
  uint64_t at = 0;
  std::string buf(1 << 16, '\0');
  auto hash_to = [&](uint64_t end) -> Error {
    while (at < end) {
      const size_t n = size_t(std::min<uint64_t>(buf.size(), end - at));
      const ssize_t r = pread(fd, buf.data(), n, off_t(at));
      if (r <= 0) return Error::Format("read PE image: {}", r < 0 ? std::strerror(errno) : "unexpected EOF");
      EVP_DigestUpdate(ctx.get(), buf.data(), size_t(r));
      at += uint64_t(r);
    }
    return Error();
  };
  for (auto [from, len] : skips) {
    if (from < at || from + len > size) return base::Failf("PE image layout is inconsistent");
    TRY(hash_to(from));
    at = from + len;
  }
  TRY(hash_to(size));
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx.get(), out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

struct IndirectData {
  std::string content;  // the SEQUENCE's value octets, which the signature covers
  std::string digest_alg_der;
  std::string digest;
};

// SpcIndirectDataContent ::= SEQUENCE { data, messageDigest DigestInfo }.
base::Result<IndirectData> ReadIndirectData(PKCS7* p7) {
  if (!PKCS7_type_is_signed(p7) || p7->d.sign->contents == nullptr ||
      p7->d.sign->contents->d.other == nullptr ||
      p7->d.sign->contents->d.other->type != V_ASN1_SEQUENCE) {
    return base::Failf("authenticode signed data has no indirect data content");
  }
  const ASN1_STRING* s = p7->d.sign->contents->d.other->value.sequence;
  const std::string_view full(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                              size_t(ASN1_STRING_length(s)));
  auto seq = consumeASN1Value(full);
  if (!seq || seq->element.tag != 16) return base::Failf("authenticode indirect data is malformed");
  auto data = consumeASN1Value(seq->element.content);
  if (!data) return base::Failf("authenticode indirect data is malformed");
  auto info = consumeASN1Value(data->rest);
  if (!info || info->element.tag != 16) return base::Failf("authenticode indirect data is malformed");
  auto alg = consumeASN1Value(info->element.content);
  if (!alg) return base::Failf("authenticode indirect data is malformed");
  auto oid = consumeASN1Value(alg->element.content);
  auto digest = alg ? consumeASN1Value(alg->rest) : alg;
  if (!oid || !digest || digest->element.tag != 4) return base::Failf("authenticode indirect data is malformed");
  return IndirectData{std::string(seq->element.content), std::string(oid->element.full),
                      std::string(digest->element.content)};
}

const std::set<std::string>& StandardNamedEKUs() {
  static const std::set<std::string> s = {
      "2.5.29.37.0",       "1.3.6.1.5.5.7.3.1", "1.3.6.1.5.5.7.3.2", "1.3.6.1.5.5.7.3.3",
      "1.3.6.1.5.5.7.3.4", "1.3.6.1.5.5.7.3.5", "1.3.6.1.5.5.7.3.6", "1.3.6.1.5.5.7.3.7",
      "1.3.6.1.5.5.7.3.8", "1.3.6.1.5.5.7.3.9", "1.3.6.1.4.1.311.10.3.3",
      "2.16.840.1.113730.4.1", "1.3.6.1.4.1.311.2.1.22", "1.3.6.1.4.1.311.61.1.1",
      "1.3.6.1.5.5.7.3.17"};
  return s;
}

std::string Dotted(const ASN1_OBJECT* o) {
  char buf[128];
  const int n = OBJ_obj2txt(buf, sizeof buf, o, 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

}  // namespace

const ReleaseSignaturePolicy& BuildReleaseSignaturePolicy() {
  static const ReleaseSignaturePolicy p = [] {
    ReleaseSignaturePolicy out;
    out.requireSignedReleaseArtifacts = OMBREL_REQUIRE_SIGNED_RELEASE_ARTIFACTS;
    out.expectedReleaseSignerIdentityEKUs = OMBREL_RELEASE_SIGNER_IDENTITY_EKUS;
    out.trust_store = OMBREL_RELEASE_TRUST_STORE;
    out.crl = OMBREL_RELEASE_CRL;
#ifdef OMBREL_DEVELOPMENT_BUILD
    out.release_build = false;
#endif
    return out;
  }();
  return p;
}

base::Result<bool> signedReleaseArtifactsRequired(const ReleaseSignaturePolicy& policy) {
  const std::string_view t = base::TrimUnicodeSpace(policy.requireSignedReleaseArtifacts);
  bool value;
  if (t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True") {
    value = true;
  } else if (t == "0" || t == "f" || t == "F" || t == "FALSE" || t == "false" || t == "False") {
    value = false;
  } else {
    return base::Failf("parse signed release policy: strconv.ParseBool: parsing {}: invalid syntax",
                       base::Quote(t));
  }
  if (!value && policy.release_build) return base::Failf("release builds require signed release artifacts");
  return value;
}

Error validateObjectIdentifier(std::string_view dotted) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (true) {
    const size_t j = dotted.find('.', i);
    parts.push_back(dotted.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  if (parts.size() < 2) return Error::New("must contain at least two numeric arcs");
  for (size_t k = 0; k < parts.size(); ++k) {
    const std::string_view p = parts[k];
    if (p.empty()) return Error::New("contains an empty arc");
    if (p.size() > 1 && p[0] == '0') return Error::New("contains an arc with a leading zero");
    uint64_t v = 0;
    for (char c : p) {
      if (c < '0' || c > '9' || (v = v * 10 + unsigned(c - '0')) > 2147483647) {
        return Error::New("contains a non-numeric or oversized arc");
      }
    }
    if (k == 0 && v > 2) return Error::New("first arc must be 0, 1, or 2");
    if (k == 1 && v > 39 && parts[0] != "2") {
      return Error::New("second arc must not exceed 39 when the first arc is 0 or 1");
    }
  }
  return Error();
}

base::Result<std::set<std::string>> parseExpectedReleaseSignerIdentityEKUs(std::string_view text) {
  const std::string_view t = base::TrimUnicodeSpace(text);
  if (t.empty()) return base::Failf("expected release signer identity EKU allow-list is required");
  std::set<std::string> out;
  size_t i = 0;
  while (true) {
    const size_t j = t.find(',', i);
    const std::string item(base::TrimUnicodeSpace(t.substr(i, j == std::string_view::npos ? j : j - i)));
    if (Error e = validateObjectIdentifier(item)) {
      return base::Failf("expected release signer identity EKU {} is invalid: {}", base::Quote(item), e.Message());
    }
    if (!out.insert(item).second) {
      return base::Failf("expected release signer identity EKU allow-list contains a duplicate identity");
    }
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

base::Result<std::string> verifyAuthenticodeSigner(const std::string& path,
                                                   const ReleaseSignaturePolicy& policy) {
  platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return base::Failf("open signed release artefact: {}", std::strerror(errno));
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return base::Failf("inspect locked signed release artefact: {}", std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return base::Failf("signed release artefact is not a regular file");
  TRY_WRAP(validateSupportedInstallerSize(st.st_size), "reject unsupported signed release artefact");
  auto fail = [](const Error& e) {
    return base::Fail(base::Wrap(e, "file is not signed by a trusted publisher"));
  };
  // The strict walk first: one entry, one signer, no nested signature.
  auto der = readAuthenticodeSignedDataFile(fd.get());
  if (!der) return fail(der.error());
  auto identity = findPKCS7SignerIdentity(*der);
  if (!identity) return fail(identity.error());
  const PeHeaders pe = TRY(readPeHeaders(fd.get()));
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der->data());
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, long(der->size())));
  if (!p7) return fail(Error::New(OpenSslErrors("verification failed")));
  auto indirect = ReadIndirectData(p7.get());
  if (!indirect) return fail(indirect.error());
  const unsigned char* a = reinterpret_cast<const unsigned char*>(indirect->digest_alg_der.data());
  ObjPtr alg(
      d2i_ASN1_OBJECT(nullptr, &a, long(indirect->digest_alg_der.size())));
  const EVP_MD* md = alg ? EVP_get_digestbyobj(alg.get()) : nullptr;
  if (md == nullptr || EVP_MD_get_size(md) < 32) return fail(Error::New("unsupported Authenticode digest algorithm"));
  auto digest = PeImageDigest(fd.get(), pe, md);
  if (!digest) return fail(digest.error());
  if (*digest != indirect->digest) return fail(Error::New("the file's digest does not match its signature"));
  StorePtr store = TRY(LoadReleaseTrustStore(policy));
  BioPtr content(BIO_new_mem_buf(indirect->content.data(), int(indirect->content.size())));
  // The signature over the indirect data first, then the signer's chain, so that a refused
  // chain says why (an unknown issuer, an expired or a revoked certificate).
  if (PKCS7_verify(p7.get(), nullptr, store.get(), content.get(), nullptr,
                   PKCS7_BINARY | PKCS7_NOVERIFY) != 1) {
    return fail(Error::New(OpenSslErrors("verification failed")));
  }
  STACK_OF(X509)* signers = PKCS7_get0_signers(p7.get(), nullptr, 0);
  X509* leaf = signers && sk_X509_num(signers) == 1 ? sk_X509_value(signers, 0) : nullptr;
  StoreCtxPtr chain(X509_STORE_CTX_new());
  const bool ok = leaf != nullptr &&
                  X509_STORE_CTX_init(chain.get(), store.get(), leaf, p7->d.sign->cert) == 1 &&
                  X509_verify_cert(chain.get()) == 1;
  const int why = X509_STORE_CTX_get_error(chain.get());
  sk_X509_free(signers);
  if (!ok) {
    return fail(Error::Format("verify signer certificate chain: {}",
                              leaf ? X509_verify_cert_error_string(why) : "no single signer"));
  }
  return identity->certificate_der;
}

Error validateReleaseSignerCertificate(std::string_view certificate_der, const std::set<std::string>& allow) {
  if (certificate_der.empty()) return Error::New("trusted Authenticode signer certificate is missing");
  const unsigned char* p = reinterpret_cast<const unsigned char*>(certificate_der.data());
  X509Ptr x(d2i_X509(nullptr, &p, long(certificate_der.size())));
  if (!x) return Error::New("trusted Authenticode signer certificate is missing");
  std::vector<std::string> usages;
  if (auto* eku = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x.get(), NID_ext_key_usage, nullptr, nullptr))) {
    for (int i = 0; i < sk_ASN1_OBJECT_num(eku); ++i) usages.push_back(Dotted(sk_ASN1_OBJECT_value(eku, i)));
    EXTENDED_KEY_USAGE_free(eku);
  }
  auto has = [&](std::string_view u) { return std::find(usages.begin(), usages.end(), u) != usages.end(); };
  if (!has(kCodeSigningEKU)) {
    return Error::Format("trusted Authenticode signer certificate is missing code-signing EKU {}", kCodeSigningEKU);
  }
  std::vector<std::string> custom;
  for (const std::string& u : usages) {
    if (!StandardNamedEKUs().contains(u)) custom.push_back(u);
  }
  if (std::find(custom.begin(), custom.end(), kPublicTrustEKU) == custom.end()) {
    return Error::Format("trusted Authenticode signer certificate is missing Artifact Signing public-trust EKU {}",
                         kPublicTrustEKU);
  }
  if (allow.empty()) return Error::New("expected release signer identity EKU allow-list is empty");
  for (const std::string& u : custom) {
    if (allow.contains(u)) return Error();
  }
  return Error::New("trusted Authenticode signer certificate has no accepted Artifact Signing durable identity EKU");
}

bool isPeFile(const std::string& path) {
  char magic[2] = {};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // the PE route reports the open failure
  const bool pe = pread(fd, magic, 2, 0) == 2 && magic[0] == 'M' && magic[1] == 'Z';
  close(fd);
  return pe;
}

Error verifyReleaseArtifactSignature(const std::string& path, const ReleaseSignaturePolicy& policy) {
  if (!TRY(signedReleaseArtifactsRequired(policy))) return Error();
  // Our own Linux artefacts are not PE files: their detached signature answers for them.
  if (!isPeFile(path)) {
    auto ours = verifyReleaseArtifactIdentity(path, policy);
    return ours ? Error() : ours.error();
  }
  const std::set<std::string> allow = TRY(parseExpectedReleaseSignerIdentityEKUs(policy.expectedReleaseSignerIdentityEKUs));
  const std::string leaf = TRY_WRAP(verifyAuthenticodeSigner(path, policy),
                                    "verify Authenticode signature and signer identity");
  return validateReleaseSignerCertificate(leaf, allow);
}

}  // namespace ombrel::update
