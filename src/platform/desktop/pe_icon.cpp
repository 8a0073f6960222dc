#include "platform/desktop/pe_icon.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/desktop/png_codec.h"
#include "platform/pe_resources.h"

namespace ombrel::platform {

namespace {

using namespace pe;

constexpr uint32_t kIconType = 3;        // RT_ICON
constexpr uint32_t kGroupIconType = 14;  // RT_GROUP_ICON

std::optional<std::string_view> IconByID(const Pe& pe, uint32_t id) {
  auto icons = TypeDirectory(pe, kIconType);
  if (!icons) return std::nullopt;
  for (const auto& e : Directory(pe, *icons & 0x7FFFFFFFu)) {
    if (e.id == id) return Leaf(pe, e.data, 1);
  }
  return std::nullopt;
}

// A bitmap icon: the colour bitmap (bottom-up, height doubled) and its 1-bit AND mask.
base::Result<RgbaImage> DecodeDib(std::string_view data) {
  Bytes b(data);
  auto header = b.U(0, 4), w = b.U(4, 4), h2 = b.U(8, 4), bpp = b.U(14, 2), used = b.U(32, 4);
  if (!header || !w || !h2 || !bpp || !used || *header < 40) {
    return base::Failf("truncated icon bitmap");
  }
  int width = static_cast<int32_t>(*w);
  int height = static_cast<int32_t>(*h2) / 2;
  if (width <= 0 || height <= 0 || width > 256 || height > 256) {
    return base::Failf("icon bitmap of {} x {} is out of bounds", width, height);
  }
  int bits = static_cast<int>(*bpp);
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) {
    return base::Failf("icon bitmap with {} bits per pixel", bits);
  }
  uint64_t palette_at = *header;
  uint64_t colours = bits <= 8 ? (*used ? std::min<uint32_t>(*used, 1u << bits) : (1u << bits)) : 0;
  uint64_t pixels_at = palette_at + colours * 4;
  uint64_t stride = ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
  uint64_t mask_stride = ((static_cast<uint64_t>(width) + 31) / 32) * 4;
  uint64_t mask_at = pixels_at + stride * height;
  if (!b.Has(pixels_at, stride * height)) return base::Failf("truncated icon bitmap");
  bool has_mask = b.Has(mask_at, mask_stride * height);
  RgbaImage out{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
  bool any_alpha = false;
  for (int y = 0; y < height; ++y) {
    uint64_t row = pixels_at + stride * static_cast<uint64_t>(height - 1 - y);
    for (int x = 0; x < width; ++x) {
      uint8_t r = 0, g = 0, bl = 0, a = 255;
      if (bits == 32 || bits == 24) {
        uint64_t p = row + static_cast<uint64_t>(x) * (bits / 8);
        bl = static_cast<uint8_t>(*b.U(p, 1));
        g = static_cast<uint8_t>(*b.U(p + 1, 1));
        r = static_cast<uint8_t>(*b.U(p + 2, 1));
        if (bits == 32) a = static_cast<uint8_t>(*b.U(p + 3, 1));
      } else {
        uint64_t bit = static_cast<uint64_t>(x) * bits;
        uint8_t byte = static_cast<uint8_t>(*b.U(row + bit / 8, 1));
        unsigned index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        if (index < colours) {
          uint64_t c = palette_at + index * 4;
          bl = static_cast<uint8_t>(*b.U(c, 1));
          g = static_cast<uint8_t>(*b.U(c + 1, 1));
          r = static_cast<uint8_t>(*b.U(c + 2, 1));
        }
      }
      uint8_t* px = &out.pixels[(static_cast<size_t>(y) * width + x) * 4];
      px[0] = r;
      px[1] = g;
      px[2] = bl;
      px[3] = a;
      any_alpha = any_alpha || (bits == 32 && a != 0);
    }
  }
  // Without an alpha channel of its own, the AND mask says which pixels are transparent.
  if (!any_alpha && has_mask) {
    for (int y = 0; y < height; ++y) {
      uint64_t row = mask_at + mask_stride * static_cast<uint64_t>(height - 1 - y);
      for (int x = 0; x < width; ++x) {
        uint8_t byte = static_cast<uint8_t>(*b.U(row + static_cast<uint64_t>(x) / 8, 1));
        bool transparent = (byte >> (7 - x % 8)) & 1;
        out.pixels[(static_cast<size_t>(y) * width + x) * 4 + 3] = transparent ? 0 : 255;
      }
    }
  }
  return out;
}

}  // namespace

base::Result<RgbaImage> ReadPeIcon(std::string_view file, int preferred_size) {
  Pe pe = TRY(ParsePe(file));
  auto groups = TypeDirectory(pe, kGroupIconType);
  if (!groups) return base::Failf("executable has no icon");
  auto entries = Directory(pe, *groups & 0x7FFFFFFFu);
  if (entries.empty()) return base::Failf("executable has no icon");
  auto group = Leaf(pe, entries.front().data, 1);
  if (!group) return base::Failf("icon group outside the file");
  Bytes g(*group);
  auto count = g.U(4, 2);
  if (!count || *count == 0) return base::Failf("empty icon group");
  // The smallest image at least as large as asked, else the largest; deeper colour first.
  std::optional<uint32_t> best_id;
  int best_size = 0, best_bits = 0;
  for (uint32_t i = 0; i < *count; ++i) {
    uint64_t e = 6 + static_cast<uint64_t>(i) * 14;
    auto w = g.U(e, 1), bits = g.U(e + 6, 2), id = g.U(e + 12, 2);
    if (!w || !bits || !id) break;
    int size = *w == 0 ? 256 : static_cast<int>(*w);
    auto better = [&] {
      if (!best_id) return true;
      bool fits = size >= preferred_size, best_fits = best_size >= preferred_size;
      if (fits != best_fits) return fits;
      if (size != best_size) return fits ? size < best_size : size > best_size;
      return static_cast<int>(*bits) > best_bits;
    };
    if (better()) {
      best_id = *id;
      best_size = size;
      best_bits = static_cast<int>(*bits);
    }
  }
  if (!best_id) return base::Failf("empty icon group");
  auto image = IconByID(pe, *best_id);
  if (!image || image->empty()) return base::Failf("icon image outside the file");
  if (image->starts_with("\x89PNG")) return DecodePng(*image);
  return DecodeDib(*image);
}

}  // namespace ombrel::platform
