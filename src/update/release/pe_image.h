// The PE headers the release checks read: the optional header's form, SizeOfHeaders, the
// CheckSum field and the certificate directory (entry 4), and the sections' raw data, read
// through an open descriptor with bounded reads.
#pragma once

#include <cstdint>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::update {

struct PeSection {
  uint32_t raw_pointer = 0;
  uint32_t raw_size = 0;
};

struct PeHeaders {
  bool known_optional = false;  // PE32 or PE32+
  uint32_t size_of_headers = 0;
  uint64_t checksum_offset = 0;       // file offset of the CheckSum field
  uint64_t cert_entry_offset = 0;     // file offset of data directory 4, 0 when absent
  uint32_t cert_offset = 0;
  uint32_t cert_size = 0;
  std::vector<PeSection> sections;
};

base::Result<PeHeaders> readPeHeaders(int fd);
// The larger of SizeOfHeaders and the end of every section's raw data.
base::Result<uint64_t> peOverlayOffset(const PeHeaders& pe);

}  // namespace ombrel::update
