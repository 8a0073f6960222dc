#include "engine/kws/phone_dict.h"

#include <sstream>

#include "base/files/read_file.h"

namespace ombrel::kws {

std::optional<PhoneDict> ParsePhoneDict(std::istream& in) {
  PhoneDict dict;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > kMaxPhoneDictLine) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    dict.insert_or_assign(line.substr(0, space), line.substr(space + 1));
  }
  if (in.bad() || !in.eof()) return std::nullopt;
  return dict;
}

std::optional<PhoneDict> LoadPhoneDict(const std::filesystem::path& path) {
  base::Result<std::string> text = base::ReadUserFile(path, kMaxPhoneDictBytes);
  if (!text) return std::nullopt;
  std::istringstream in(std::move(*text));
  return ParsePhoneDict(in);
}

}  // namespace ombrel::kws
