// The images of visual entries: JPEG files of at most 1280x720 pixels and 512 KiB in
// "action-log-images", named by a 32-digit attachment ID, the folder kept to the files that
// retained entries reference and below 64 MiB.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/crypto/random.h"
#include "engine/records/action_log_entry.h"
#include "engine/records/image.h"

namespace ombrel::app {

inline constexpr int64_t kActionLogImageMaxWidth = 1280;
inline constexpr int64_t kActionLogImageMaxHeight = 720;
inline constexpr size_t kActionLogImageMaxBytes = 524288;
inline constexpr uint64_t kActionLogImagesMaxTotal = 67108864;
inline constexpr size_t kActionLogMaxAttachments = 2;
inline constexpr std::string_view kActionLogImageGone = "action log image is no longer available";

struct EncodedActionLogJPEG {
  std::string bytes;
  int64_t width = 0;
  int64_t height = 0;
};

// Fitted into 1280x720 (Lanczos-3), then qualities 82 down to 42 in steps of 8; while none fits
// in 512 KiB the image is reduced to three quarters, at most three times, and not below
// 320x180. (The limit is a parameter for tests only.)
base::Result<EncodedActionLogJPEG> encodeActionLogJPEG(const engine::Image& img,
                                                       size_t maxBytes = kActionLogImageMaxBytes);

// Exactly 32 characters of 0-9 and a-f.
bool validActionLogAttachmentID(std::string_view id);
std::filesystem::path actionLogImagePath(const std::filesystem::path& dir, std::string_view id);

// Encodes and publishes one image under a new attachment ID; no file is left on failure.
base::Result<engine::ActionLogAttachment> storeActionLogImage(const std::filesystem::path& dir,
                                                              std::string_view label, const engine::Image& img,
                                                              base::RandomSource& random);
// The file as a data URL; any failure is kActionLogImageGone.
base::Result<std::string> readActionLogImageDataURL(const std::filesystem::path& dir, std::string_view id);
// Deletes the files of the entries' valid attachment IDs; failures are ignored.
void removeActionLogImages(const std::filesystem::path& dir, const std::vector<engine::ActionLogEntry>& entries);
// Deletes every item that is not a referenced image file, then the oldest referenced files
// while the rest exceed 64 MiB.
void pruneActionLogImages(const std::filesystem::path& dir, const std::set<std::string>& referenced,
                          uint64_t limit = kActionLogImagesMaxTotal);

}  // namespace ombrel::app
