#include "app/gremlin/text.h"

#include "app/gremlin/xml_tree.h"
#include "base/files/read_file.h"
#include "base/text/winpath.h"

namespace ombrel::app::gremlin {

bool EqualFold(std::string_view a, std::string_view b) { return base::winpath::EqualFold(a, b); }

base::Result<std::string> ReadProfileFile(const std::filesystem::path& path) {
  return base::ReadUserFile(path, kMaxGremlinProfileBytes);
}

}  // namespace ombrel::app::gremlin
