// Owner-only private files: files only the current user may read (the persisted session, its
// revocation marker, sealed private stores). The writer replaces the file atomically in a 0700
// folder, as a 0600 file, durable before it reports success; the sealed form keeps a small
// private file's content under a caller's key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/crypto/random.h"

namespace ombrel::app {

// Runs after the new file is in place: (path, folder).
using PostReplaceStep =
    std::function<base::Error(const std::filesystem::path&, const std::filesystem::path&)>;

// The error of a write whose new file was already in place when the post-replace step failed.
// It has the step's text and unwraps to it.
class postReplaceInstalledError final : public base::ErrorDetail {
 public:
  explicit postReplaceInstalledError(base::Error err) : err_(std::move(err)) {}
  std::string Message() const override { return err_.Message(); }
  std::vector<base::Error> Causes() const override { return {err_}; }

 private:
  base::Error err_;
};

// True when a postReplaceInstalledError is anywhere in err's chain: the content is readable,
// its protection or durability is not confirmed.
bool writeWasInstalled(const base::Error& err);

// atomicWriteOwnerOnlyFileWithPostReplace with the default step: the final file verified as
// owner-only.
base::Error atomicWriteOwnerOnlyFile(const std::filesystem::path& path, std::string_view bytes);
base::Error atomicWriteOwnerOnlyFileWithPostReplace(const std::filesystem::path& path,
                                                    std::string_view bytes,
                                                    const PostReplaceStep& post_replace);

// 12-byte random nonce, then the AES-256-GCM ciphertext and its 16-byte tag; no additional
// data. key: 32 bytes.
base::Result<std::string> sealPrivateFileGCM(std::string_view key, std::string_view plaintext,
                                             base::RandomSource& random = base::SystemRandom());
// Fails for fewer than 12 bytes ("ciphertext too short") and with base::AesGcmAuthFailed()
// for a wrong key or altered bytes.
base::Result<std::string> openPrivateFileGCM(std::string_view key, std::string_view sealed);

// A session file as it was, to be put back if a commit cannot complete.
struct CapturedFile {
  std::string content;
  uint32_t bits = 0;  // the lowest nine bits of its mode
  bool existed = false;
};

// A missing file is captured as not existing; only a regular file of at most kStoredFileLimit
// bytes is read, so a FIFO or a huge file in its place fails at once.
base::Result<CapturedFile> captureOAuthSessionFile(const std::filesystem::path& path);

}  // namespace ombrel::app
