// The machine transaction journal: any bytes give a clean refusal, and a journal that passes
// validation encodes to bytes that read back as the same record.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "update/transaction/transaction_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::update;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const InstallLocations at{"/nonexistent/prefix", "/nonexistent/state", "/nonexistent/config"};
  const std::string dir = "/nonexistent/state/State";
  auto journal = ParseTransactionJournal(bytes, dir, at);
  if (!journal) {
    FUZZ_CHECK(!journal.error().Message().empty());
    return 0;
  }
  auto encoded = EncodeTransactionJournal(*journal);
  FUZZ_CHECK(encoded.has_value());
  auto again = ParseTransactionJournal(*encoded, dir, at);
  FUZZ_CHECK(again.has_value());
  ombrel::update::TransactionJournal a = *journal, b = *again;
  FUZZ_CHECK(a.PlatformState.empty() == b.PlatformState.empty());
  if (!a.PlatformState.empty()) {
    FUZZ_CHECK(nlohmann::json::parse(a.PlatformState) == nlohmann::json::parse(b.PlatformState));
  }
  a.PlatformState = b.PlatformState = "";
  FUZZ_CHECK(a == b);
  return 0;
}
