#include "bindings/parsers/ini_parser.h"

#include "base/text/decimal.h"
#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "bindings/parsers/line_reader.h"

namespace ombrel::bindings {
namespace {

constexpr std::pair<std::string_view, std::string_view> iniKeyAliases[] = {
    {"ENTER", "ENTER"}, {"RETURN", "ENTER"}, {"SPACE", "SPACE"},
    {"TAB", "TAB"},     {"ESC", "ESC"},      {"ESCAPE", "ESC"},
};

}  // namespace

base::Result<BindingDef> parseINIValue(std::string_view value) {
  if (value.starts_with("vjoy:")) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (size_t colon; (colon = value.find(':', start)) != std::string_view::npos; start = colon + 1) {
      pieces.push_back(value.substr(start, colon - start));
    }
    pieces.push_back(value.substr(start));
    if (pieces.size() != 3) return base::Failf("invalid vjoy format");
    std::optional<int64_t> device = base::ParseInt(pieces[1]);
    if (!device) return base::Failf("invalid vjoy device id");
    std::optional<int64_t> button = base::ParseInt(pieces[2]);
    if (!button) return base::Failf("invalid vjoy button");
    return BindingDef{.Type = "vjoy", .Button = *button, .DeviceID = *device};
  }
  const std::string upper = base::ToUpperSimple(value);
  if (value.size() == 1) return BindingDef{.Type = "keyboard", .Key = upper};
  for (const auto& [alias, key] : iniKeyAliases) {
    if (upper == alias) return BindingDef{.Type = "keyboard", .Key = std::string(key)};
  }
  if (value.empty()) return base::Failf("unknown format");
  return BindingDef{.Type = "keyboard", .Key = upper};
}

base::Result<BindingMap> iniParser::Parse(const std::string& path) {
  BindingMap out;
  std::string category;
  TRY(forEachLine(path, [&](std::string_view raw) -> base::Error {
    const std::string_view line = base::TrimUnicodeSpace(raw);
    if (line.empty() || line.starts_with('#')) return {};
    if (line.size() >= 2 && line.starts_with('[') && line.ends_with(']')) {
      category = std::string(base::TrimUnicodeSpace(line.substr(1, line.size() - 2)));
      return {};
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return {};
    const std::string action(base::TrimUnicodeSpace(line.substr(0, eq)));
    if (category.empty()) {
      return base::Error::Format("action {} appears before any [category] section header",
                                 base::Quote(action));
    }
    base::Result<BindingDef> def = parseINIValue(base::TrimUnicodeSpace(line.substr(eq + 1)));
    if (!def) return {};
    def->Category = category;
    out[action] = std::move(*def);
    return {};
  }));
  return out;
}

}  // namespace ombrel::bindings
