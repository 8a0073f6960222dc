// The completion marker "update-complete.json": the outcome of an update, written by the
// coordinator for the application to read once at its next start.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::update {

struct CompletionMarker {
  std::string version;
  std::string completedAt;
  std::string status;     // "success" or "failed"; empty in the older success form
  std::string errorCode;  // why it failed
  std::string outcome;    // the state the failure left

  // The status, "success" for the older form without one.
  std::string ResultStatus() const;
};

// The combinations of status, error code and outcome an update can record.
base::Error validateCompletionMarker(const CompletionMarker& marker, bool allow_legacy);

// Compact JSON, keys in order, empty optional fields left out.
std::string EncodeCompletionMarker(const CompletionMarker& marker);
// Strict control-file decoding and validation with the older form allowed.
base::Result<CompletionMarker> DecodeCompletionMarker(std::string_view bytes);

// Stamps a missing completedAt, validates without the older form, writes durably.
base::Error WriteCompletionMarkerAt(std::string_view path, CompletionMarker marker);
// Removes a stale marker; anything but a regular file is refused.
base::Error clearCompletionMarkerAt(std::string_view path);

// Reads one marker without waiting and deletes it: none when absent; a marker that cannot be
// read, decoded or validated is deleted too, so it is reported once.
base::Result<std::optional<CompletionMarker>> ConsumeCompletionMarkerAt(std::string_view path);

}  // namespace ombrel::update
