#include "update/release/artifact_signature.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <array>
#include <memory>

#include "update/release/openssl_parts.h"

namespace ombrel::update {
namespace {

using base::Error;

// Private arcs under the UUID-derived arc 2.25 for the signed attributes.
constexpr const char* kRoleOid = "2.25.178814591238114582014402546428541108561.1";
constexpr const char* kVersionOid = "2.25.178814591238114582014402546428541108561.2";
constexpr const char* kCompanyOid = "2.25.178814591238114582014402546428541108561.3";
constexpr const char* kProductOid = "2.25.178814591238114582014402546428541108561.4";
constexpr const char* kDescriptionOid = "2.25.178814591238114582014402546428541108561.5";
constexpr const char* kOriginalFilenameOid = "2.25.178814591238114582014402546428541108561.6";

template <typename Identity>
auto Attributes(Identity& id) {
  return std::array{std::pair{kRoleOid, &id.role}, std::pair{kVersionOid, &id.version},
                    std::pair{kCompanyOid, &id.company}, std::pair{kProductOid, &id.product},
                    std::pair{kDescriptionOid, &id.description},
                    std::pair{kOriginalFilenameOid, &id.original_filename}};
}

ObjPtr Oid(const char* dotted) { return ObjPtr(OBJ_txt2obj(dotted, 1)); }

base::Result<std::string> SignedText(CMS_SignerInfo* si, const char* oid) {
  ObjPtr obj = Oid(oid);
  const int at = CMS_signed_get_attr_by_OBJ(si, obj.get(), -1);
  if (at < 0 || CMS_signed_get_attr_by_OBJ(si, obj.get(), at) >= 0) {
    return base::Failf("artefact signature must carry exactly one {} attribute", oid);
  }
  X509_ATTRIBUTE* attr = CMS_signed_get_attr(si, at);
  if (X509_ATTRIBUTE_count(attr) != 1) return base::Failf("artefact signature attribute {} is malformed", oid);
  auto* s = static_cast<ASN1_STRING*>(X509_ATTRIBUTE_get0_data(attr, 0, V_ASN1_UTF8STRING, nullptr));
  if (s == nullptr) return base::Failf("artefact signature attribute {} is malformed", oid);
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), size_t(ASN1_STRING_length(s)));
}

}  // namespace

Error signReleaseArtifact(const std::string& path, const SignedArtifactIdentity& identity,
                          const std::string& certificate_pem, const std::string& key_pem) {
  BioPtr cert_bio(BIO_new_file(certificate_pem.c_str(), "r"));
  BioPtr key_bio(BIO_new_file(key_pem.c_str(), "r"));
  BioPtr data(BIO_new_file(path.c_str(), "rb"));
  if (!cert_bio || !key_bio || !data) return Error::Format("open signing inputs: {}", OpenSslErrors("failed"));
  X509Ptr cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  KeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!cert || !key) return Error::Format("read signing key: {}", OpenSslErrors("failed"));
  const int flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL;
  CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
  CMS_SignerInfo* si = cms ? CMS_add1_signer(cms.get(), cert.get(), key.get(), EVP_sha256(), flags) : nullptr;
  if (si == nullptr) return Error::Format("create artefact signature: {}", OpenSslErrors("failed"));
  for (auto [oid, text] : Attributes(identity)) {
    ObjPtr obj = Oid(oid);
    if (CMS_signed_add1_attr_by_OBJ(si, obj.get(), V_ASN1_UTF8STRING, text->data(), int(text->size())) != 1) {
      return Error::Format("add artefact signature attribute: {}", OpenSslErrors("failed"));
    }
  }
  if (CMS_final(cms.get(), data.get(), nullptr, flags & ~CMS_PARTIAL) != 1) {
    return Error::Format("sign artefact: {}", OpenSslErrors("failed"));
  }
  const std::string out_path = path + std::string(kArtifactSignatureSuffix);
  BioPtr out(BIO_new_file(out_path.c_str(), "wb"));
  if (!out || i2d_CMS_bio(out.get(), cms.get()) != 1) return Error::Format("write {}: {}", out_path, OpenSslErrors("failed"));
  return Error();
}

base::Result<SignedArtifactIdentity> verifyReleaseArtifactIdentity(const std::string& path,
                                                                   const ReleaseSignaturePolicy& policy) {
  const std::set<std::string> allow = TRY(parseExpectedReleaseSignerIdentityEKUs(policy.expectedReleaseSignerIdentityEKUs));
  auto fail = [](const std::string& why) {
    return base::Failf("verify release artefact signature: file is not signed by a trusted publisher: {}", why);
  };
  const std::string sig_path =
      policy.detached_signature.empty() ? path + std::string(kArtifactSignatureSuffix) : policy.detached_signature;
  BioPtr sig(BIO_new_file(sig_path.c_str(), "rb"));
  BioPtr data(BIO_new_file(path.c_str(), "rb"));
  if (!sig || !data) return fail(OpenSslErrors("failed"));
  CmsPtr cms(d2i_CMS_bio(sig.get(), nullptr));
  if (!cms) return fail(OpenSslErrors("failed"));
  StorePtr store = TRY(LoadReleaseTrustStore(policy));
  if (CMS_verify(cms.get(), nullptr, store.get(), data.get(), nullptr, CMS_BINARY) != 1) {
    return fail(OpenSslErrors("failed"));
  }
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
  STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
  const bool one = sk_CMS_SignerInfo_num(infos) == 1 && sk_X509_num(signers) == 1;
  std::string leaf;
  if (one) {
    unsigned char* der = nullptr;
    const int n = i2d_X509(sk_X509_value(signers, 0), &der);
    if (n > 0) leaf.assign(reinterpret_cast<char*>(der), size_t(n));
    OPENSSL_free(der);
  }
  sk_X509_free(signers);
  if (!one) return fail("artefact signature must have exactly one signer");
  TRY(validateReleaseSignerCertificate(leaf, allow));
  CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, 0);
  SignedArtifactIdentity out;
  for (auto [oid, text] : Attributes(out)) *text = TRY(SignedText(si, oid));
  return out;
}

}  // namespace ombrel::update
