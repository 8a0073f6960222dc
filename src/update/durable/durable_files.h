// File operations that survive a crash or power cut at any instant: atomic JSON writes and
// copies (a temporary "<name>.tmp-<1 to 10 digits>" beside the target, flushed, then moved over
// it), replacing and non-replacing moves that are on disk when they return, removal that first
// moves the target aside, and checksum verification.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/errors/error.h"

namespace ombrel::update {

inline constexpr std::string_view kTempSuffix = ".tmp-";
inline constexpr std::string_view kResiduePrefix = ".Ombrel.update-remove-";
inline constexpr uint64_t kMaxChecksumFileSize = 4294967295ULL;
inline constexpr size_t kCopyBufferSize = 1 << 20;

base::Error writeJSONAtomic(const std::filesystem::path& target, const nlohmann::json& value);
// mode: the file's, 0600 unless a reader other than its writer needs it.
base::Error writeJSONDataAtomic(const std::filesystem::path& target, std::string_view data, mode_t mode = 0600);
base::Error copyFileAtomic(const std::filesystem::path& source, const std::filesystem::path& target,
                           mode_t mode);
// source over target in one step, on disk when it returns.
base::Error replaceDownloadedFile(const std::filesystem::path& source,
                                  const std::filesystem::path& target);
// A file or a whole folder moved, never over an existing target, on disk when it returns.
base::Error movePathDurable(const std::filesystem::path& source, const std::filesystem::path& target);
// Two existing paths swap places in one step (both folders flushed): a crash leaves either both
// as they were or both swapped.
base::Error exchangePathsDurable(const std::filesystem::path& a, const std::filesystem::path& b);
// Nothing there succeeds; the kind found must be the kind expected.
base::Error removePathDurable(const std::filesystem::path& path, bool folder_expected);
// A folder taken out of use: moved in one durable step to a residue name beside it, which is
// the part that must succeed; then that residue and any an earlier run left there are deleted
// as far as they can be (a file made immutable stays, under the residue name, for a later run
// or the uninstall clean-up). Each residue folder that stays is added to left, when given, as
// an error naming it and why.
base::Error retireFolderDurable(const std::filesystem::path& path, std::vector<base::Error>* left = nullptr);
base::Result<std::filesystem::path> newTransactionResiduePath(const std::filesystem::path& folder,
                                                              std::string_view prefix);
base::Error syncFileDurable(const std::filesystem::path& path);
// The lower-case hex SHA-256 of a regular file.
base::Result<std::string> fileSHA256(const std::filesystem::path& path);
base::Error VerifyFileSHA256(const std::filesystem::path& path, std::string_view expected);

}  // namespace ombrel::update
