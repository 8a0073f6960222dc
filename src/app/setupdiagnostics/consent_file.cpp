#include "app/setupdiagnostics/consent_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "base/text/ascii.h"
#include "base/formats/bounded_json.h"
#include "base/files/read_file.h"
#include "base/errors/scope_exit.h"

namespace ombrel::app {
namespace {

base::Result<SetupDiagnosticsConsent> Unavailable() {
  return base::Fail(ErrLocalSetupSharingChoiceUnavailable());
}

}  // namespace

const base::Error& ErrLocalSetupSharingChoiceUnavailable() {
  static const base::Error e = base::Error::New("local setup sharing choice unavailable");
  return e;
}

base::Result<SetupDiagnosticsConsent> parseSetupDiagnosticsConsent(std::string_view bytes) {
  if (bytes.size() > kSetupDiagnosticsConsentMaxBytes) return Unavailable();
  auto doc = base::ParseJson(bytes);
  if (!doc.is_object()) return Unavailable();
  auto withdrawn = doc.find("withdrawn");
  if (withdrawn == doc.end() || !withdrawn->is_object()) return Unavailable();
  if (withdrawn->size() > kSetupDiagnosticsConsentMaxEntries) return Unavailable();
  SetupDiagnosticsConsent out;
  for (const auto& [key, value] : withdrawn->items()) {
    if (key.size() != 64 || !base::IsHex(key) || !value.is_boolean() || !value.get<bool>()) return Unavailable();
    out.withdrawn.insert(key);
  }
  auto block = doc.find("block_all");
  if (block != doc.end() && !block->is_null()) {
    if (!block->is_boolean()) return Unavailable();
    out.blockAll = block->get<bool>();
  }
  return out;
}

base::Result<SetupDiagnosticsConsent> readSetupDiagnosticsConsent(
    const std::filesystem::path& path) {
  // Too large, no regular file or unreadable: all the same to the caller.
  auto bytes = base::ReadUserFile(path, kSetupDiagnosticsConsentMaxBytes);
  if (!bytes) {
    if (base::IsFileMissing(bytes.error())) return SetupDiagnosticsConsent{};
    return Unavailable();
  }
  return parseSetupDiagnosticsConsent(*bytes);
}

}  // namespace ombrel::app
