#include "update/durable/completion_marker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <nlohmann/json.hpp>

#include "base/text/quote.h"
#include "base/text/trim.h"
#include "base/time/time.h"
#include "update/durable/control_files.h"
#include "update/durable/durable_files.h"
#include "update/release/release_version.h"
#include "platform/errno_error.h"

namespace ombrel::update {
namespace {

using base::Error;

const base::StrictSchema& MarkerSchema() {
  static const base::StrictSchema schema{"version", "completedAt", "status", "errorCode", "outcome"};
  return schema;
}

bool AllowedPair(std::string_view code, std::string_view outcome) {
  if (code == "shutdown_failed") return outcome.empty() || outcome == "restored";
  if (code == "installer_failed") return outcome == "restored";
  if (code == "update_interrupted") return outcome == "restored";
  if (code == "restart_failed") return outcome == "restored" || outcome == "restart_failed";
  if (code == "recovery_failed") return outcome == "recovery_failed";
  if (code == "finalisation_failed") return outcome == "finalisation_pending";
  if (code == "verification_failed") return outcome.empty();
  return false;
}

bool KnownCode(std::string_view code) {
  return code == "shutdown_failed" || code == "installer_failed" || code == "update_interrupted" || code == "restart_failed" ||
         code == "recovery_failed" || code == "finalisation_failed" || code == "verification_failed";
}

Error RemoveIfPresent(std::string_view path) {
  if (::unlink(std::string(path).c_str()) != 0 && errno != ENOENT) return platform::ErrnoError("remove", errno);
  return Error();
}

}  // namespace

std::string CompletionMarker::ResultStatus() const { return status.empty() ? "success" : status; }

Error validateCompletionMarker(const CompletionMarker& marker, bool allow_legacy) {
  const bool legacy = allow_legacy && marker.status.empty();
  const std::string version(base::TrimASCIISpace(marker.version));
  if (version.empty() && !legacy) return Error::New("completion marker version is empty");
  if (!version.empty()) {
    if (auto v = parseVersion(version); !v) return base::Wrap(v.error(), "validate completion marker version");
  }
  if (auto t = base::ParseRFC3339(marker.completedAt); !t) {
    return base::Wrap(t.error(), "validate completion marker timestamp");
  }
  if (marker.status.empty()) {
    if (!allow_legacy) return Error::New("completion marker status is empty");
    if (!marker.errorCode.empty() || !marker.outcome.empty()) {
      return Error::New("legacy success completion marker contains failure metadata");
    }
    return Error();
  }
  if (marker.status == "failed") {
    if (!KnownCode(marker.errorCode)) return Error::Format("invalid update error code {}", base::Quote(marker.errorCode));
    if (!AllowedPair(marker.errorCode, marker.outcome)) {
      return Error::Format("update error code {} is inconsistent with outcome {}", base::Quote(marker.errorCode),
                           base::Quote(marker.outcome));
    }
    return Error();
  }
  if (marker.status == "success") {
    if (!marker.errorCode.empty()) return Error::New("successful completion marker cannot contain an error code");
    if (!marker.outcome.empty()) return Error::New("successful completion marker cannot contain a failure outcome");
    return Error();
  }
  return Error::Format("invalid update result status {}", base::Quote(marker.status));
}

std::string EncodeCompletionMarker(const CompletionMarker& marker) {
  // Hand-built so the key order is the written order.
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  if (!marker.version.empty()) doc["version"] = marker.version;
  doc["completedAt"] = marker.completedAt;
  if (!marker.status.empty()) doc["status"] = marker.status;
  if (!marker.errorCode.empty()) doc["errorCode"] = marker.errorCode;
  if (!marker.outcome.empty()) doc["outcome"] = marker.outcome;
  return doc.dump();
}

base::Result<CompletionMarker> DecodeCompletionMarker(std::string_view bytes) {
  const nlohmann::json doc = TRY(decodeStrictControlJSON(bytes, MarkerSchema()));
  if (!doc.is_object()) return base::Failf("completion marker is not a JSON object");
  CompletionMarker marker;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const base::StrictField* field = MarkerSchema().Find(it.key());
    if (field == nullptr) continue;
    if (!it->is_string()) return base::Failf("completion marker field {} is not a string", base::Quote(it.key()));
    std::string value = it->get<std::string>();
    if (field->name == "version") marker.version = std::move(value);
    else if (field->name == "completedAt") marker.completedAt = std::move(value);
    else if (field->name == "status") marker.status = std::move(value);
    else if (field->name == "errorCode") marker.errorCode = std::move(value);
    else if (field->name == "outcome") marker.outcome = std::move(value);
  }
  return marker;
}

Error WriteCompletionMarkerAt(std::string_view path, CompletionMarker marker) {
  if (base::TrimASCIISpace(path).empty()) return Error::New("completion marker path is empty");
  if (marker.completedAt.empty()) {
    marker.completedAt = base::FormatRFC3339Nano(base::Time::FromTimePoint(std::chrono::system_clock::now()));
  }
  TRY(validateCompletionMarker(marker, false));
  return writeJSONDataAtomic(std::filesystem::path(std::string(path)), EncodeCompletionMarker(marker));
}

Error clearCompletionMarkerAt(std::string_view path) {
  struct stat st {};
  if (::lstat(std::string(path).c_str(), &st) != 0) {
    if (errno == ENOENT) return Error();
    return base::Wrap(platform::ErrnoError("lstat", errno), "inspect stale update completion marker");
  }
  if (!S_ISREG(st.st_mode)) return Error::New("stale update completion marker is not a regular file");
  if (auto err = RemoveIfPresent(path); err) return base::Wrap(err, "remove stale update completion marker");
  return Error();
}

base::Result<std::optional<CompletionMarker>> ConsumeCompletionMarkerAt(std::string_view path) {
  if (path.empty()) return base::Failf("completion marker path is empty");
  auto bytes = readBoundedControlFile(std::filesystem::path(std::string(path)));
  if (!bytes) {
    if (base::IsControlFileMissing(bytes.error())) return std::optional<CompletionMarker>();
    (void)RemoveIfPresent(path);
    return base::Fail(base::Wrap(bytes.error(), "read completion marker"));
  }
  auto marker = DecodeCompletionMarker(*bytes);
  if (!marker) {
    (void)RemoveIfPresent(path);
    return base::Fail(base::Wrap(marker.error(), "parse completion marker"));
  }
  if (auto err = validateCompletionMarker(*marker, true); err) {
    (void)RemoveIfPresent(path);
    return base::Fail(base::Wrap(err, "validate completion marker"));
  }
  if (auto err = RemoveIfPresent(path); err) return base::Fail(base::Wrap(err, "remove completion marker"));
  return std::optional<CompletionMarker>(std::move(*marker));
}

}  // namespace ombrel::update
