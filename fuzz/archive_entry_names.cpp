// An archive entry name, any bytes: the rule either refuses it or gives a relative path with no
// empty, "." or ".." segment, so joining it to the install folder stays inside.
#include "engine/assets/safe_path.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto name = ombrel::assets::safeArchivePath(ombrel::fuzz::Text(data, size));
  ombrel::fuzz::NoteRead(name);
  if (!name) return 0;
  FUZZ_CHECK(!name->empty() && !name->starts_with('/') && name->find('\\') == std::string::npos);
  size_t at = 0;
  while (at <= name->size()) {
    size_t slash = name->find('/', at);
    if (slash == std::string::npos) slash = name->size();
    const std::string_view seg(name->data() + at, slash - at);
    FUZZ_CHECK(!seg.empty() && seg != "." && seg != "..");
    at = slash + 1;
  }
  return 0;
}
