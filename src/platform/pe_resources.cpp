#include "platform/pe_resources.h"

#include <algorithm>

namespace ombrel::platform::pe {
namespace {
constexpr int kMaxDirectoryEntries = 4096;
}  // namespace

std::optional<uint32_t> Bytes::U(uint64_t off, int n) const {
  if (!Has(off, static_cast<uint64_t>(n))) return std::nullopt;
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    v |= static_cast<uint32_t>(static_cast<uint8_t>(d_[off + static_cast<uint64_t>(i)])) << (8 * i);
  }
  return v;
}

std::optional<uint64_t> Pe::FileOffset(uint32_t rva, uint32_t size) const {
    for (const auto& s : sections) {
      uint32_t span = std::max(s.vsize, s.raw_size);
      if (rva >= s.va && static_cast<uint64_t>(rva) - s.va < span) {
        uint64_t off = static_cast<uint64_t>(s.raw_offset) + (rva - s.va);
        if (bytes.Has(off, size)) return off;
        return std::nullopt;
      }
    }
    return std::nullopt;
}

base::Result<Pe> ParsePe(std::string_view file) {
  Pe pe{Bytes(file), {}, 0, 0};
  const Bytes& b = pe.bytes;
  if (b.Slice(0, 2) != "MZ") return base::Failf("not a Windows executable");
  auto lfanew = b.U(0x3C, 4);
  if (!lfanew || b.Slice(*lfanew, 4) != std::string_view("PE\0\0", 4)) {
    return base::Failf("not a Windows executable");
  }
  uint64_t coff = *lfanew + 4;
  auto nsections = b.U(coff + 2, 2);
  auto optsize = b.U(coff + 16, 2);
  if (!nsections || !optsize) return base::Failf("truncated executable header");
  uint64_t opt = coff + 20;
  auto magic = b.U(opt, 2);
  if (!magic || (*magic != 0x10b && *magic != 0x20b)) return base::Failf("unknown executable format");
  uint64_t dirs = opt + (*magic == 0x10b ? 96 : 112);
  auto ndirs = b.U(opt + (*magic == 0x10b ? 92 : 108), 4);
  if (!ndirs || *ndirs < 3) return base::Failf("executable has no resources");
  auto rva = b.U(dirs + 2 * 8, 4);
  if (!rva || *rva == 0) return base::Failf("executable has no resources");
  uint64_t table = opt + *optsize;
  for (uint32_t i = 0; i < *nsections && i < 96; ++i) {
    uint64_t s = table + static_cast<uint64_t>(i) * 40;
    auto va = b.U(s + 12, 4), vsize = b.U(s + 8, 4), rsize = b.U(s + 16, 4), roff = b.U(s + 20, 4);
    if (!va || !vsize || !rsize || !roff) return base::Failf("truncated section table");
    pe.sections.push_back({*va, *vsize, *rsize, *roff});
  }
  auto off = pe.FileOffset(*rva, 16);
  if (!off) return base::Failf("resource directory outside the file");
  pe.resource_rva = *rva;
  pe.resource_offset = *off;
  return pe;
}


std::vector<DirEntry> Directory(const Pe& pe, uint32_t rel) {
  std::vector<DirEntry> out;
  uint64_t at = pe.resource_offset + rel;
  auto named = pe.bytes.U(at + 12, 2), ids = pe.bytes.U(at + 14, 2);
  if (!named || !ids) return out;
  int n = static_cast<int>(*named + *ids);
  for (int i = 0; i < n && i < kMaxDirectoryEntries; ++i) {
    uint64_t e = at + 16 + static_cast<uint64_t>(i) * 8;
    auto name = pe.bytes.U(e, 4), data = pe.bytes.U(e + 4, 4);
    if (!name || !data) break;
    out.push_back({(*name & 0x80000000u) ? UINT32_MAX : *name, *data});
  }
  return out;
}

std::optional<std::string_view> Leaf(const Pe& pe, uint32_t data, int depth) {
  if (depth > 3) return std::nullopt;
  if (data & 0x80000000u) {
    // The first entry at each level: a damaged file cannot make this search wide.
    auto entries = Directory(pe, data & 0x7FFFFFFFu);
    if (entries.empty()) return std::nullopt;
    return Leaf(pe, entries.front().data, depth + 1);
  }
  uint64_t at = pe.resource_offset + data;
  auto rva = pe.bytes.U(at, 4), size = pe.bytes.U(at + 4, 4);
  if (!rva || !size) return std::nullopt;
  auto off = pe.FileOffset(*rva, *size);
  if (!off) return std::nullopt;
  return pe.bytes.Slice(*off, *size);
}

std::optional<uint32_t> TypeDirectory(const Pe& pe, uint32_t type) {
  for (const auto& e : Directory(pe, 0)) {
    if (e.id == type && (e.data & 0x80000000u)) return e.data;
  }
  return std::nullopt;
}


}  // namespace ombrel::platform::pe
