#include "update/release/pe_image.h"

#include <string>

#include "base/files/read_at.h"

namespace ombrel::update {
namespace {

uint32_t U16(const std::string& b, size_t at) { return uint8_t(b[at]) | uint32_t(uint8_t(b[at + 1])) << 8; }
uint32_t U32(const std::string& b, size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }

}  // namespace

base::Result<PeHeaders> readPeHeaders(int fd) {
  const std::string dos = TRY(base::ReadExactAt(fd, 0, 64));
  if (dos[0] != 'M' || dos[1] != 'Z') return base::Failf("invalid PE file: no DOS header");
  const uint32_t pe_at = U32(dos, 0x3c);
  const std::string coff = TRY(base::ReadExactAt(fd, pe_at, 24));
  if (coff.compare(0, 4, std::string("PE\0\0", 4)) != 0) return base::Failf("invalid PE file: no PE signature");
  const uint32_t sections = U16(coff, 6);
  const uint32_t opt_size = U16(coff, 20);
  if (sections > 96) return base::Failf("invalid PE file: too many sections");
  PeHeaders pe;
  const uint64_t opt_at = uint64_t(pe_at) + 24;
  const std::string opt = opt_size ? TRY(base::ReadExactAt(fd, opt_at, opt_size)) : std::string();
  if (opt.size() >= 2) {
    const uint32_t magic = U16(opt, 0);
    size_t count_at = 0, dirs_at = 0;
    if (magic == 0x10b) count_at = 92, dirs_at = 96;
    if (magic == 0x20b) count_at = 108, dirs_at = 112;
    if (count_at != 0 && opt.size() >= dirs_at) {
      pe.known_optional = true;
      pe.size_of_headers = U32(opt, 60);
      pe.checksum_offset = opt_at + 64;
      const uint32_t count = U32(opt, count_at);
      const size_t entry = dirs_at + 4 * 8;
      if (count > 4 && opt.size() >= entry + 8) {
        pe.cert_entry_offset = opt_at + entry;
        pe.cert_offset = U32(opt, entry);
        pe.cert_size = U32(opt, entry + 4);
      }
    }
  }
  if (sections) {
    const std::string table = TRY(base::ReadExactAt(fd, opt_at + opt_size, size_t(sections) * 40));
    for (uint32_t s = 0; s < sections; ++s) {
      pe.sections.push_back({U32(table, s * 40 + 20), U32(table, s * 40 + 16)});
    }
  }
  return pe;
}

base::Result<uint64_t> peOverlayOffset(const PeHeaders& pe) {
  if (!pe.known_optional) return base::Failf("NSIS PE image has an unsupported optional header");
  uint64_t end = pe.size_of_headers;
  for (const PeSection& s : pe.sections) end = std::max<uint64_t>(end, uint64_t(s.raw_pointer) + s.raw_size);
  return end;
}

}  // namespace ombrel::update
