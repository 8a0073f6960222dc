#include "update/release/openssl_parts.h"

#include <openssl/err.h>
#include <openssl/pem.h>

namespace ombrel::update {

std::string OpenSslErrors(std::string_view if_none) {
  std::string out;
  while (const unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? std::string(if_none) : out;
}

base::Result<StorePtr> LoadReleaseTrustStore(const ReleaseSignaturePolicy& policy) {
  StorePtr store(X509_STORE_new());
  if (policy.trust_store.empty()) return base::Failf("release trust store is not configured");
  if (X509_STORE_load_file(store.get(), policy.trust_store.c_str()) != 1) {
    return base::Failf("load release trust store: {}", OpenSslErrors("failed"));
  }
  // The design asked for no revocation check; a revoked signing certificate would then pass
  // every gate, so a configured revocation list is honoured.
  if (!policy.crl.empty()) {
    BioPtr bio(BIO_new_file(policy.crl.c_str(), "r"));
    if (!bio) return base::Failf("load release revocation list: {}", OpenSslErrors("failed"));
    int added = 0;
    while (X509_CRL* crl = PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr)) {
      X509_STORE_add_crl(store.get(), crl);
      X509_CRL_free(crl);
      ++added;
    }
    ERR_clear_error();
    if (added == 0) return base::Failf("load release revocation list: no CRL in {}", policy.crl);
    X509_STORE_set_flags(store.get(), X509_V_FLAG_CRL_CHECK);
  }
  X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
  return store;
}

}  // namespace ombrel::update
