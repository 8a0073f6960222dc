#include "app/update/update_diagnostics.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <mutex>
#include <regex>

#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/read_file.h"
#include "base/time.h"

namespace ombrel::app {

base::Error createPrivateDirectory(const std::filesystem::path& dir) {
  std::error_code ec;
  const bool made = std::filesystem::create_directories(dir, ec);
  if (ec) return base::Error::New(ec.message());
  if (made && ::chmod(dir.c_str(), 0700) != 0) return base::Error::New(std::strerror(errno));
  return base::Error();
}

std::string redactUpdateDiagnosticText(std::string_view text) {
  static const std::regex address(R"([hH][tT][tT][pP][sS]?://[^\s"']+\?[^\s"']+)");
  std::string out;
  const std::string in(text);
  auto last = in.cbegin();
  for (std::sregex_iterator it(in.begin(), in.end(), address), end; it != end; ++it) {
    const std::string match = it->str();
    out.append(last, in.cbegin() + it->position());
    out += match.substr(0, match.find('?'));
    out += "?<redacted-query>";
    last = in.cbegin() + it->position() + it->length();
  }
  out.append(last, in.cend());
  return out;
}

base::Error appendUpdateDiagnostic(const std::string& path, std::chrono::system_clock::time_point at,
                                   std::string_view version, std::string_view stage, std::string_view error_text) {
  if (path.empty()) return base::Error::New("update diagnostic path is empty");
  nlohmann::ordered_json record;
  record["timestamp"] = base::FormatRFC3339Nano(base::Time::FromTimePoint(at));
  if (!version.empty()) record["version"] = std::string(version);
  record["stage"] = std::string(stage);
  record["error"] = redactUpdateDiagnosticText(error_text);
  std::string line;
  try {
    line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict) + "\n";
  } catch (const std::exception& e) {
    return base::Wrap(base::Error::New(e.what()), "encode update diagnostic");
  }

  static std::mutex mu;
  std::lock_guard lock(mu);
  std::string content;
  if (auto read = base::ReadUserFile(path, base::kStoredFileLimit)) {
    content = std::move(*read);
  } else if (!base::IsFileMissing(read.error())) {
    return base::Wrap(read.error(), "read update diagnostics");
  }
  content += line;
  if (content.size() > kUpdateDiagnosticsLimit) {
    content.erase(0, content.size() - kUpdateDiagnosticsLimit);
    const size_t nl = content.find('\n');
    content.erase(0, nl == std::string::npos ? content.size() : nl + 1);
  }
  const std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (auto err = createPrivateDirectory(dir)) return base::Wrap(err, "create update diagnostic directory");
  if (auto err = base::WriteFileAtomicOwnerOnly(path, content)) return base::Wrap(err, "write update diagnostics");
  if (::chmod(path.c_str(), 0600) != 0) {
    return base::Wrap(base::Error::New(std::strerror(errno)), "secure update diagnostics");
  }
  return base::Error();
}

}  // namespace ombrel::app
