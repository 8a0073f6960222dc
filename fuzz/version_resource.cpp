// A release file's version resource, from any bytes: the PE resource walk and the
// VS_VERSIONINFO blocks either give fields or refuse, never read past the input.
#include "fuzz_check.h"
#include "update/release/version_resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::update;
  const std::string_view text = ombrel::fuzz::Text(data, size);
  const auto resource = readPeVersionResource(text);
  ombrel::fuzz::NoteRead(resource);
  for (auto r : {resource, parseVersionInfo(text)}) {
    if (!r) continue;
    for (const char* name : {"CompanyName", "ProductName", "ProductVersion"}) {
      auto v = versionResourceField(*r, name);
      if (v) FUZZ_CHECK(v->size() <= size * 2);
    }
  }
  return 0;
}
