// The resource tree of a Windows executable, read from its bytes: the section table, the
// resource directory and the first leaf under an entry. The file is outside input: every offset
// and size is checked against the file, and a damaged tree gives nothing rather than a wide
// search.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::platform::pe {

// Little-endian reads that fail instead of reading past the end.
class Bytes {
 public:
  explicit Bytes(std::string_view d) : d_(d) {}
  bool Has(uint64_t off, uint64_t n) const { return off <= d_.size() && n <= d_.size() - off; }
  std::optional<uint32_t> U(uint64_t off, int n) const;
  std::string_view Slice(uint64_t off, uint64_t n) const {
    return Has(off, n) ? d_.substr(off, n) : std::string_view();
  }

 private:
  std::string_view d_;
};

struct Section {
  uint32_t va, vsize, raw_size, raw_offset;
};

struct Pe {
  Bytes bytes;
  std::vector<Section> sections;
  uint64_t resource_offset = 0;  // file offset of the resource directory
  uint32_t resource_rva = 0;

  std::optional<uint64_t> FileOffset(uint32_t rva, uint32_t size) const;
};

base::Result<Pe> ParsePe(std::string_view file);

struct DirEntry {
  uint32_t id;    // the numeric ID, or UINT32_MAX for a named entry
  uint32_t data;  // offset within the resource section, high bit for a subdirectory
};

std::vector<DirEntry> Directory(const Pe& pe, uint32_t rel);
// The first leaf under a directory entry (the first name, then the first language).
std::optional<std::string_view> Leaf(const Pe& pe, uint32_t data, int depth = 0);
std::optional<uint32_t> TypeDirectory(const Pe& pe, uint32_t type);

}  // namespace ombrel::platform::pe
