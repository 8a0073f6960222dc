#include "update/release/version_resource.h"

#include "platform/pe_resources.h"

namespace ombrel::update {
namespace {

constexpr uint32_t kVersionType = 16;  // RT_VERSION
constexpr uint32_t kFixedSignature = 0xFEEF04BD;

uint32_t U16(std::string_view d, size_t at) {
  return uint32_t(uint8_t(d[at])) | uint32_t(uint8_t(d[at + 1])) << 8;
}

size_t Align4(size_t n) { return (n + 3) & ~size_t(3); }

void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18)), out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
  }
}

// UTF-16LE up to the first NUL (or the end); a lone surrogate becomes U+FFFD.
std::string Utf16(std::string_view d) {
  std::string out;
  for (size_t i = 0; i + 1 < d.size(); i += 2) {
    uint32_t c = U16(d, i);
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < d.size()) {
      const uint32_t lo = U16(d, i + 2);
      if (lo >= 0xDC00 && lo < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

struct Block {
  std::string key;
  std::string_view value;  // bytes (text values: wValueLength counts UTF-16 units)
  std::vector<std::string_view> children;
};

// One block: wLength, wValueLength, wType, the NUL-terminated key, padding, the value,
// padding, then child blocks up to wLength.
base::Result<Block> ReadBlock(std::string_view d) {
  if (d.size() < 6) return base::Failf("truncated version block");
  const size_t length = U16(d, 0);
  if (length < 6 || length > d.size()) return base::Failf("version block length out of range");
  d = d.substr(0, length);
  const size_t value_length = U16(d, 2);
  const bool text = U16(d, 4) == 1;
  size_t at = 6;
  while (at + 1 < d.size() && U16(d, at) != 0) at += 2;
  if (at + 1 >= d.size()) return base::Failf("version block key is not terminated");
  Block b;
  b.key = Utf16(d.substr(6, at - 6));
  at = Align4(at + 2);
  const size_t value_bytes = text ? value_length * 2 : value_length;
  if (at > d.size() || value_bytes > d.size() - at) {
    if (value_bytes != 0) return base::Failf("version block value out of range");
    at = d.size();
  }
  b.value = d.substr(at, value_bytes);
  at = Align4(at + value_bytes);
  while (at + 6 <= d.size()) {
    const size_t child = U16(d, at);
    if (child < 6 || child > d.size() - at) return base::Failf("version block length out of range");
    b.children.push_back(d.substr(at, child));
    at += Align4(child);
  }
  return b;
}

base::Result<uint32_t> TableID(const std::string& key) {
  if (key.size() != 8) return base::Failf("invalid string table name");
  uint32_t v = 0;
  for (char c : key) {
    const int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (digit < 0) return base::Failf("invalid string table name");
    v = v << 4 | uint32_t(digit);
  }
  return v;
}

}  // namespace

base::Result<VersionResource> parseVersionInfo(std::string_view block) {
  const Block root = TRY(ReadBlock(block));
  if (root.value.size() < 52) return base::Failf("buffer smaller than VS_FIXEDFILEINFO");
  const uint32_t signature = U16(root.value, 0) | U16(root.value, 2) << 16;
  if (signature != kFixedSignature) return base::Failf("bad VS_FIXEDFILEINFO signature");
  VersionResource out;
  for (std::string_view c : root.children) {
    const Block info = TRY(ReadBlock(c));
    if (info.key == "StringFileInfo") {
      for (std::string_view t : info.children) {
        const Block table = TRY(ReadBlock(t));
        auto& fields = out.tables[TRY(TableID(table.key))];
        for (std::string_view s : table.children) {
          const Block field = TRY(ReadBlock(s));
          fields.emplace(field.key, Utf16(field.value));
        }
      }
    } else if (info.key == "VarFileInfo") {
      for (std::string_view v : info.children) {
        const Block var = TRY(ReadBlock(v));
        if (var.key != "Translation") continue;
        for (size_t i = 0; i + 3 < var.value.size(); i += 4) {
          out.translations.push_back(U16(var.value, i) << 16 | U16(var.value, i + 2));
        }
      }
    }
  }
  return out;
}

base::Result<VersionResource> readPeVersionResource(std::string_view file) {
  auto pe = platform::pe::ParsePe(file);
  if (!pe) return base::Failf("not present in this PE image");
  const auto type = platform::pe::TypeDirectory(*pe, kVersionType);
  const auto data = type ? platform::pe::Leaf(*pe, *type, 0) : std::nullopt;
  if (!data || data->empty()) return base::Failf("not present in this PE image");
  return parseVersionInfo(*data);
}

base::Result<std::string> versionResourceField(const VersionResource& resource, std::string_view name) {
  std::vector<uint32_t> order = {kDefaultVersionTable, 0x000004b0};
  order.insert(order.end(), resource.translations.begin(), resource.translations.end());
  for (uint32_t id : order) {
    const auto table = resource.tables.find(id);
    if (table == resource.tables.end()) continue;
    const auto field = table->second.find(std::string(name));
    if (field != table->second.end()) return field->second;
  }
  return base::Failf("not present in this PE image");
}

}  // namespace ombrel::update
