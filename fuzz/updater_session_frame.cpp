// The updater's session frames as the other process sends them: a length, a payload, strict
// JSON. A message that is read back must encode and read again to the same record.
#include "fuzz_check.h"
#include "update/roles/channel/session_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::update;
  const std::string_view in = ombrel::fuzz::Text(data, size);
  {
    StringSessionReader reader(in);
    transactionSessionStatus status;
    if (!readTransactionSessionMessage(&reader, &status)) {
      transactionSessionStatus again;
      const std::string bytes = encodeTransactionSessionMessage(status);
      if (bytes.size() <= kSessionFrameLimit) {
        FUZZ_CHECK(!decodeTransactionSessionMessage(bytes, &again));
        FUZZ_CHECK(encodeTransactionSessionMessage(again) == bytes);
      }
    }
  }
  StringSessionReader reader(in);
  transactionSessionCommand command;
  (void)readTransactionSessionMessage(&reader, &command);
  return 0;
}
