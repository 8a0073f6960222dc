#include "update/application/startup_health.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/text/ascii.h"
#include "base/text/encoding.h"
#include "base/errors/error_mark.h"
#include "base/time/time.h"
#include "update/durable/control_files.h"
#include "update/durable/durable_files.h"
#include "update/durable/path_rules.h"
#include "update/release/release_version.h"

namespace ombrel::update {
namespace {

using base::Error;

constexpr std::string_view kHealthPrefix = "update-health-";
constexpr std::string_view kHealthSuffix = ".json";
constexpr size_t kTokenNameChars = 24;

std::string AcknowledgementName(std::string_view token) {
  return std::string(kHealthPrefix) + std::string(token.substr(0, kTokenNameChars)) + std::string(kHealthSuffix);
}

// RFC 3339 with a zone and at most nine digits of fraction.
Error ValidateTimestamp(std::string_view text) {
  if (auto t = base::ParseRFC3339(text); !t) return t.error();
  const auto dot = text.find_first_of(".,");
  if (dot != std::string_view::npos) {
    size_t digits = 0;
    while (dot + 1 + digits < text.size() && std::isdigit(static_cast<unsigned char>(text[dot + 1 + digits]))) {
      ++digits;
    }
    if (digits > 9) return Error::Format("fraction of {} digits is longer than nine", digits);
  }
  return Error();
}

const base::StrictSchema& AcknowledgementSchema() {
  static const base::StrictSchema schema{"protocolVersion", "token", "version", "acknowledgedAt"};
  return schema;
}

std::string TextField(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

const Error& ErrExitedBeforeStartupHealth() {
  static const Error err = Error::New("replacement Ombrel exited before startup health acknowledgement");
  return err;
}

base::Result<StartupHealthProbe> NewStartupHealthProbe(std::string_view marker_path, std::string_view version,
                                                       base::RandomSource& random) {
  TRY(validateAbsolutePath("completion marker path", marker_path));
  const std::string name = PathBase(marker_path);
  if (base::ToLowerASCII(name) != "update-complete.json") return base::Failf("completion marker must be named {}", name);
  if (auto v = parseVersion(version); !v) return base::Fail(base::Wrap(v.error(), "validate startup health version"));
  const std::string bytes = TRY_WRAP(random.Bytes(32), "create startup health token");
  StartupHealthProbe probe;
  probe.token = base::ToLowerASCII(base::HexEncode(bytes));
  const std::string dir = PathDir(marker_path);
  probe.path = (dir.ends_with('/') ? dir : dir + "/") + AcknowledgementName(probe.token);
  probe.version = std::string(version);
  return probe;
}

Error validateStartupHealthProbe(std::string_view path, std::string_view token, std::string_view version,
                                 std::string_view expected_dir) {
  TRY(validateAbsolutePath("startup health path", path));
  if (!samePath(PathDir(path), expected_dir)) {
    return Error::New("startup health acknowledgement must be in the expected Ombrel state directory");
  }
  if (token.size() != 64 || !base::IsHex(token)) return Error::New("startup health token is invalid");
  if (base::ToLowerASCII(PathBase(path)) != base::ToLowerASCII(AcknowledgementName(token))) {
    return Error::New("startup health acknowledgement has an invalid name");
  }
  if (auto v = parseVersion(version); !v) return base::Wrap(v.error(), "validate startup health version");
  return Error();
}

base::Result<bool> parseStartupHealth(std::string_view bytes, std::string_view token, std::string_view version) {
  const nlohmann::json doc =
      TRY_WRAP(decodeStrictControlJSON(bytes, AcknowledgementSchema()), "parse startup health acknowledgement");
  if (!doc.is_object()) {
    return base::Failf("parse startup health acknowledgement: acknowledgement is not a JSON object");
  }
  int64_t protocol = 0;
  if (auto it = doc.find("protocolVersion"); it != doc.end() && it->is_number_integer()) protocol = it->get<int64_t>();
  if (protocol != 1 || TextField(doc, "token") != token || TextField(doc, "version") != version) {
    return base::Failf("startup health acknowledgement does not match the update request");
  }
  TRY_WRAP(ValidateTimestamp(TextField(doc, "acknowledgedAt")),
           "startup health acknowledgement has an invalid timestamp");
  return true;
}

base::Result<bool> readStartupHealth(const std::string& path, std::string_view token, std::string_view version) {
  auto bytes = readBoundedControlFile(path);
  if (!bytes) {
    if (base::IsControlFileMissing(bytes.error())) return false;
    return base::Fail(base::Wrap(bytes.error(), "read startup health acknowledgement"));
  }
  return parseStartupHealth(*bytes, token, version);
}

Error waitForStartupHealth(const base::Context& ctx, const StartupHealthProbe& probe, base::Channel<Error>& exits,
                           std::chrono::nanoseconds limit) {
  TRY(validateStartupHealthProbe(probe.path, probe.token, probe.version, PathDir(probe.path)));
  if (limit < std::chrono::nanoseconds(1)) return Error::New("startup health timeout must be positive");
  struct Remove {
    std::string path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove{probe.path};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto acknowledged = readStartupHealth(probe.path, probe.token, probe.version);
    if (!acknowledged) return acknowledged.error();
    if (*acknowledged) return Error();
    // Wait for the first of the tick, the limit, the application's exit and cancellation.
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return Error::New("replacement Ombrel did not acknowledge startup health within the allowed time");
    }
    const auto slice = std::min<std::chrono::nanoseconds>(kStartupHealthTick, deadline - now);
    auto slice_ctx = base::WithTimeout(ctx, slice);
    auto exited = exits.Receive(slice_ctx.ctx);
    slice_ctx.cancel();
    if (exited) {
      if (*exited) {
        return base::Mark(base::Wrap(*exited, "replacement Ombrel exited before startup health acknowledgement"),
                          ErrExitedBeforeStartupHealth());
      }
      return ErrExitedBeforeStartupHealth();
    }
    if (ctx.IsDone()) return ctx.Err();
  }
}

bool isOmbrelRestartEnvironmentKey(std::string_view name) {
  const std::string lower = base::ToLowerASCII(name);
  for (std::string_view key : {kHealthPathVar, kHealthTokenVar, kHealthVersionVar, kStartupConflictVar}) {
    if (lower == base::ToLowerASCII(key)) return true;
  }
  return false;
}

std::vector<std::string> buildOmbrelRestartEnvironment(const std::vector<std::string>& current,
                                                       const std::vector<std::string>& extra) {
  std::vector<std::string> out;
  for (const std::string& entry : current) {
    const auto eq = entry.find('=');
    if (eq != std::string::npos && isOmbrelRestartEnvironmentKey(std::string_view(entry).substr(0, eq))) continue;
    out.push_back(entry);
  }
  out.push_back(std::string(kStartupConflictVar) + "=cleanup");
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

Error acknowledgeStartupHealth(std::string_view path, std::string_view token, std::string_view request_version,
                               std::string_view own_version, std::string_view state_dir) {
  if (path.empty() && token.empty() && request_version.empty()) return Error();
  TRY(validateStartupHealthProbe(path, token, request_version, state_dir));
  nlohmann::ordered_json ack;
  ack["protocolVersion"] = 1;
  ack["token"] = std::string(token);
  ack["version"] = std::string(own_version);
  ack["acknowledgedAt"] = base::FormatRFC3339Nano(base::Time::FromTimePoint(std::chrono::system_clock::now()));
  return writeJSONDataAtomic(std::string(path), ack.dump());
}

Error acknowledgeStartupHealthFromEnvironment(std::string_view own_version, std::string_view state_dir) {
  const auto var = [](std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    return std::string(v != nullptr ? v : "");
  };
  return acknowledgeStartupHealth(var(kHealthPathVar), var(kHealthTokenVar), var(kHealthVersionVar), own_version,
                                  state_dir);
}

}  // namespace ombrel::update
