// The stored game associations ("game-associations.json", which the user may edit) and the
// state the UI sends back, through their readers and the record rules. A file that reads writes
// back to bytes that read as the same states.
#include <cstdint>
#include <string_view>

#include "app/gameassociations/association_records.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel;
  const std::string_view in = fuzz::Text(data, size);
  if (auto state = app::DecodeGameAssociationState(in)) {
    auto back = app::DecodeGameAssociationState(app::EncodeGameAssociationState(*state));
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(back->Executables == state->Executables);
  }
  auto file = app::DecodeGameAssociationFile(in);
  if (!file) return 0;
  for (const auto& s : file->states) (void)app::validateStoredGameAssociation(s);
  auto bytes = app::EncodeGameAssociationFile(file->states);
  if (!bytes) return 0;  // text that is not valid UTF-8
  auto back = app::DecodeGameAssociationFile(*bytes);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(back->states == file->states);
  return 0;
}
