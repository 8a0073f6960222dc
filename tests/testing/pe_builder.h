// Builds a small Windows executable whose only content is an icon resource: one group icon with
// one image (a bitmap or a PNG), for tests and fuzz seeds of the icon reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ombrel::testing {

inline void Put(std::string& s, size_t at, uint64_t v, int n) {
  if (s.size() < at + n) s.resize(at + n, '\0');
  for (int i = 0; i < n; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// A 32-bit bitmap icon of w × h from RGBA pixels (top-down); its AND mask marks every pixel
// opaque, or transparent with masked.
inline std::string DibIcon(int w, int h, const std::vector<uint8_t>& rgba, bool masked = false) {
  std::string d;
  Put(d, 0, 40, 4);
  Put(d, 4, w, 4);
  Put(d, 8, h * 2, 4);
  Put(d, 12, 1, 2);
  Put(d, 14, 32, 2);
  size_t at = 40;
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
      Put(d, at, p[2], 1);
      Put(d, at + 1, p[1], 1);
      Put(d, at + 2, p[0], 1);
      Put(d, at + 3, p[3], 1);
      at += 4;
    }
  }
  d.resize(at + static_cast<size_t>(((w + 31) / 32) * 4) * h, masked ? '\xff' : '\0');
  return d;
}

inline std::string PeWithIcon(const std::string& image, int size) {
  constexpr uint32_t kRva = 0x1000;
  constexpr uint32_t kRaw = 0x200;
  // The resource section: root (2 types) -> one ID each -> one language each -> data entries.
  std::string r;
  auto dir = [&](size_t at, uint32_t id, uint32_t target) {
    Put(r, at + 14, 1, 2);  // one ID entry
    Put(r, at + 16, id, 4);
    Put(r, at + 20, target, 4);
  };
  // Root with two entries.
  Put(r, 14, 2, 2);
  Put(r, 16, 3, 4);
  Put(r, 20, 0x80000000u | 0x30, 4);
  Put(r, 24, 14, 4);
  Put(r, 28, 0x80000000u | 0x48, 4);
  dir(0x30, 1, 0x80000000u | 0x60);   // RT_ICON / id 1
  dir(0x48, 1, 0x80000000u | 0x78);   // RT_GROUP_ICON / id 1
  dir(0x60, 0x409, 0x90);             // language -> data entry
  dir(0x78, 0x409, 0xA0);
  std::string group;
  Put(group, 0, 0, 2);
  Put(group, 2, 1, 2);
  Put(group, 4, 1, 2);
  Put(group, 6, size >= 256 ? 0 : size, 1);
  Put(group, 7, size >= 256 ? 0 : size, 1);
  Put(group, 10, 1, 2);
  Put(group, 12, 32, 2);
  Put(group, 14, image.size(), 4);
  Put(group, 18, 1, 2);
  const uint32_t image_at = 0xC0, group_at = static_cast<uint32_t>(0xC0 + image.size() + 8);
  Put(r, 0x90, kRva + image_at, 4);
  Put(r, 0x94, image.size(), 4);
  Put(r, 0xA0, kRva + group_at, 4);
  Put(r, 0xA4, group.size(), 4);
  r.resize(image_at);
  r += image;
  r.resize(group_at, '\0');
  r += group;

  std::string f;
  f = "MZ";
  Put(f, 0x3C, 0x80, 4);
  f.resize(0x80);
  f += std::string("PE\0\0", 4);
  const size_t coff = 0x84, opt = coff + 20;
  Put(f, coff, 0x8664, 2);
  Put(f, coff + 2, 1, 2);     // one section
  Put(f, coff + 16, 240, 2);  // PE32+ optional header with 16 directories
  Put(f, opt, 0x20b, 2);
  Put(f, opt + 108, 16, 4);
  Put(f, opt + 112 + 16, kRva, 4);
  Put(f, opt + 112 + 20, r.size(), 4);
  const size_t sec = opt + 240;
  f.resize(sec);
  f += ".rsrc";
  Put(f, sec + 8, r.size(), 4);
  Put(f, sec + 12, kRva, 4);
  Put(f, sec + 16, r.size(), 4);
  Put(f, sec + 20, kRaw, 4);
  f.resize(kRaw, '\0');
  f += r;
  return f;
}

}  // namespace ombrel::testing
