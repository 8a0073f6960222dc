// The proof that this process runs in a disposable tester sandbox: the folder layout below
// ~/Downloads, the environment that points into it, and the "ownership.json" marker the
// launcher wrote there. Every check looks at paths without following links and remembers the
// (device, inode) of what it saw, so that a tree moved, linked or replaced later is noticed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/time/clock.h"

namespace ombrel::app {

struct fillerQualificationFileID {
  uint64_t dev = 0, ino = 0;
  bool operator==(const fillerQualificationFileID&) const = default;
};

// The marker's content, as read.
struct fillerQualificationOwnership {
  std::string root, appdata, localAppdata, webview, runId, createdUtc;
  bool empty = false;
  bool operator==(const fillerQualificationOwnership&) const = default;
};

struct fillerQualificationIdentity {
  fillerQualificationFileID root, appdata, local, marker;
  // "" when they match, else the reason of the first difference.
  std::string matches(const fillerQualificationIdentity& other) const;
};

struct fillerQualificationAdmission {
  std::string runID;
  std::filesystem::path home, config, appdata, local, webview;
  fillerQualificationOwnership ownership;
  fillerQualificationIdentity identity;
};

// The marker's JSON object (a leading UTF-8 byte-order mark ignored): every key present with
// its type. False for anything else.
bool decodeFillerQualificationMarker(std::string_view text, fillerQualificationOwnership& out);

// Both absolute and equal once cleaned.
bool sameQualificationPath(const std::filesystem::path& a, const std::filesystem::path& b);

// Reads and checks the sandbox proof for the admission's paths and run ID, filling its
// ownership and identity. "" on success, else the reason of the first failed check.
std::string readOwnership(fillerQualificationAdmission& a, base::WallTime now);

inline constexpr const char* kFillerQualificationSandboxError =
    "filler qualification requires a verified isolated QA launch";

}  // namespace ombrel::app
