// The payload of our release installer: the files it installs travel inside the one signed
// installer file, appended to the program, so that staging the file alone (and checking its
// one signature) carries and proves everything it will install. The installer reads them back
// from its own running image.
//
// Layout after the program's bytes: for each file a header (name length u16, mode u32, size
// u64, all little-endian), the name and the bytes; then a 20-byte trailer: the offset of the
// first header (u64), the number of files (u32) and the magic "OMBRPAY1".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::update {

inline constexpr std::string_view kInstallerPayloadMagic = "OMBRPAY1";
inline constexpr size_t kInstallerPayloadTrailerSize = 20;
inline constexpr size_t kInstallerPayloadMaxFiles = 64;
// A name is a path inside the program folder of at most this many parts.
inline constexpr size_t kInstallerPayloadMaxDepth = 4;

struct InstallerPayloadFile {
  // A relative path ("models/vad/silero_vad.onnx"): parts of letters, digits, '.', '_', '-', none
  // starting with '.', joined by single '/'.
  std::string name;
  uint32_t mode = 0644;  // 0644 or 0755
  uint64_t offset = 0;   // where its bytes start in the installer file
  uint64_t size = 0;
};

// Reads n bytes at an offset of the installer file, all of them or an error.
using InstallerPayloadReader = std::function<base::Error(uint64_t offset, size_t n, char* out)>;

bool validInstallerPayloadName(std::string_view name);

// The payload's table, every header checked: names, modes, the sizes adding up exactly to the
// bytes between the first header and the trailer, no name twice.
base::Result<std::vector<InstallerPayloadFile>> parseInstallerPayload(uint64_t file_size,
                                                                      const InstallerPayloadReader& read);
// The same over an open file (the installer's own image).
base::Result<std::vector<InstallerPayloadFile>> readInstallerPayload(int fd);

// Copies one file's bytes into a new file at target (created exclusively, never through a link;
// its folder must exist).
base::Error extractInstallerPayloadFile(int fd, const InstallerPayloadFile& file,
                                        const std::filesystem::path& target);

struct InstallerPayloadSource {
  std::string name;
  std::filesystem::path path;
  uint32_t mode = 0644;
};

// The build's step: program's bytes, then the files, then the trailer, written to out.
base::Error packInstallerPayload(const std::filesystem::path& program, const std::filesystem::path& out,
                                 const std::vector<InstallerPayloadSource>& files);

}  // namespace ombrel::update
