// Binding-file hints as game data gives them: one hint per line through the hint rule. A hint
// the rule accepts is a plain relative path that cannot leave its folder.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/gamediscovery/binding_file_hints.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in = ombrel::fuzz::Text(data, size);
  std::vector<std::string> hints;
  size_t start = 0;
  while (start <= in.size()) {
    const size_t nl = in.find('\n', start);
    hints.emplace_back(in.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  const ombrel::base::Error refused = ombrel::app::validateGameBindingFileHints(hints);
  ombrel::fuzz::NoteRead(refused);
  if (!refused) {
    for (const std::string& h : hints) {
      FUZZ_CHECK(!h.empty() && h.front() != '/');
      FUZZ_CHECK(h.find("../") == std::string::npos && h.back() != '.');
      FUZZ_CHECK(h.find("//") == std::string::npos);
      FUZZ_CHECK(h.find('\\') == std::string::npos && h.find(':') == std::string::npos);
    }
  }
  for (const std::string& h : hints) (void)ombrel::app::validateGameBindingFileHints({h});
  return 0;
}
