#include "app/gremlin/text.h"

#include <algorithm>
#include <cctype>

#include "app/gremlin/xml_tree.h"
#include "base/read_file.h"
#include "base/trim.h"
#include "base/winpath.h"

namespace ombrel::app::gremlin {

std::string Trim(std::string_view s) { return std::string(base::TrimUnicodeSpace(s)); }

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) { return base::winpath::EqualFold(a, b); }

base::Result<std::string> ReadProfileFile(const std::filesystem::path& path) {
  return base::ReadUserFile(path, kMaxGremlinProfileBytes);
}

}  // namespace ombrel::app::gremlin
