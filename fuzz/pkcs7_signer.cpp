// The PKCS #7 SignedData of a release signature: the single signer, its certificate and the
// signed program name, and the description attribute on its own.
#include "fuzz_check.h"
#include "update/release/authenticode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::update;
  const std::string_view in = ombrel::fuzz::Text(data, size);
  auto id = findPKCS7SignerIdentity(in);
  ombrel::fuzz::NoteRead(id);
  if (id) FUZZ_CHECK(!id->certificate_der.empty());
  auto name = parseSpcSpOpusInfo(in);
  if (name) FUZZ_CHECK(!name->empty());
  (void)parsePKCS7Certificates(in);
  (void)rejectNestedAuthenticodeSignatures(in);
  return 0;
}
