#include "platform/input/hid_report_descriptor.h"

#include <algorithm>
#include <map>
#include <optional>

namespace ombrel::platform {
namespace {

constexpr uint16_t kButtonPage = 9;

struct Globals {
  uint16_t usage_page = 0;
  int32_t logical_min = 0;
  uint32_t report_size = 0;
  uint8_t report_id = 0;
  uint32_t report_count = 0;
};

struct Usage {
  uint16_t page = 0;
  uint16_t id = 0;
  bool set = false;  // an optional's false "maybe uninitialized" warnings are avoided this way
};

struct Collection {
  int top_level = 0;  // 1-based application collection this one belongs to
  uint16_t link = 0;
};

uint32_t Bits(std::span<const uint8_t> report, uint32_t offset, uint32_t size) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < size && i < 32; ++i) {
    uint32_t bit = offset + i;
    if (bit / 8 >= report.size()) break;
    if ((report[bit / 8] >> (bit % 8)) & 1) v |= 1u << i;
  }
  return v;
}

}  // namespace

base::Result<HidReportDescriptor> HidReportDescriptor::Parse(std::span<const uint8_t> d) {
  struct Pending {
    Field field;
    int top_level;
  };
  HidReportDescriptor out;
  Globals g;
  std::vector<Globals> stack;
  std::vector<Usage> usages;
  Usage usage_min, usage_max;
  std::map<uint8_t, uint32_t> offsets;  // input report ID -> bits so far
  std::vector<Collection> open;
  std::vector<Pending> fields;
  std::vector<std::pair<Usage, int>> applications;  // top-level usage, its number
  uint16_t next_link = 1;
  int top_levels = 0;
  uint32_t buttons = 0;  // usages or entries of the button fields so far, whichever is more

  for (size_t i = 0; i < d.size();) {
    const uint8_t prefix = d[i++];
    if (prefix == 0xFE) {  // long item: skipped
      if (i + 1 >= d.size()) break;
      i += 2 + d[i];
      continue;
    }
    const size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
    if (i + size > d.size()) break;
    uint32_t value = 0;
    for (size_t k = 0; k < size; ++k) value |= static_cast<uint32_t>(d[i + k]) << (8 * k);
    int32_t signed_value = static_cast<int32_t>(value);
    if (size == 1) signed_value = static_cast<int8_t>(value);
    if (size == 2) signed_value = static_cast<int16_t>(value);
    i += size;
    const uint8_t type = (prefix >> 2) & 3;
    const uint8_t tag = prefix >> 4;
    auto usage_of = [&](uint32_t v) {
      return size == 4 ? Usage{static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v), true}
                       : Usage{g.usage_page, static_cast<uint16_t>(v), true};
    };
    if (type == 1) {  // global
      switch (tag) {
        case 0: g.usage_page = static_cast<uint16_t>(value); break;
        case 1: g.logical_min = signed_value; break;
        case 7:
          if (value > kHidMaxReportSize) {
            return base::Failf("report size {} is more than {} bits", value, kHidMaxReportSize);
          }
          g.report_size = value;
          break;
        case 8: g.report_id = static_cast<uint8_t>(value); out.uses_report_ids_ = true; break;
        case 9:
          if (value > kHidMaxReportCount) {
            return base::Failf("report count {} is more than {}", value, kHidMaxReportCount);
          }
          g.report_count = value;
          break;
        case 10: stack.push_back(g); break;
        case 11: if (!stack.empty()) { g = stack.back(); stack.pop_back(); } break;
        default: break;
      }
      continue;
    }
    if (type == 2) {  // local
      if (tag == 0) usages.push_back(usage_of(value));
      if (tag == 1) usage_min = usage_of(value);
      if (tag == 2) usage_max = usage_of(value);
      continue;
    }
    if (type != 0) continue;
    // Main items.
    if (tag == 0xA) {  // collection
      Collection c;
      Usage u = usages.empty() ? Usage{g.usage_page, 0, true} : usages.front();
      if (open.empty()) {
        c.top_level = ++top_levels;
        c.link = 0;
        if (value == 1) applications.emplace_back(u, c.top_level);
      } else {
        c.top_level = open.back().top_level;
        c.link = next_link++;
      }
      open.push_back(c);
    } else if (tag == 0xC) {
      if (!open.empty()) open.pop_back();
    } else if (tag == 0x8) {  // input
      const uint32_t bits = g.report_size * g.report_count;  // at most 256 x 12288
      auto [it, _] = offsets.try_emplace(g.report_id, 8);  // every report starts with its ID byte
      if (it->second - 8 + bits > kHidMaxReportBytes * 8) {
        return base::Failf("input report {} is longer than {} bytes", g.report_id,
                           kHidMaxReportBytes);
      }
      const bool constant = value & 1;
      const bool variable = value & 2;
      const uint16_t page = usage_min.set ? usage_min.page : (!usages.empty() ? usages.front().page : g.usage_page);
      if (!constant && page == kButtonPage && g.report_count > 0 && !open.empty()) {
        Field f;
        f.caps.UsagePage = kButtonPage;
        f.caps.ReportID = g.report_id;
        f.caps.LinkCollection = open.back().link;
        f.bit_offset = it->second;
        f.size = g.report_size;
        f.count = g.report_count;
        f.variable = variable;
        f.logical_min = g.logical_min;
        if (usage_min.set) {
          f.caps.IsRange = true;
          f.caps.UsageMin = usage_min.id;
          f.caps.UsageMax = usage_max.set ? usage_max.id : usage_min.id;
          if (variable && f.caps.UsageMax - f.caps.UsageMin + 1u > f.count) {
            f.caps.UsageMax = static_cast<uint16_t>(f.caps.UsageMin + f.count - 1);
          }
          const uint32_t span =
              f.caps.UsageMax >= f.caps.UsageMin ? f.caps.UsageMax - f.caps.UsageMin + 1u : 0;
          buttons += std::max(span, f.count);
          fields.push_back({f, open.back().top_level});
        } else if (variable) {
          buttons += usages.empty() ? 0 : f.count;
          // One usage per bit; the last usage repeats for bits beyond the list.
          for (uint32_t b = 0; b < f.count && !usages.empty(); ++b) {
            Field one = f;
            one.caps.UsageMin = one.caps.UsageMax = usages[std::min<size_t>(b, usages.size() - 1)].id;
            one.bit_offset = f.bit_offset + b * f.size;
            one.count = 1;
            fields.push_back({one, open.back().top_level});
            if (fields.size() > kHidMaxButtonCaps) break;
          }
        }
        if (fields.size() > kHidMaxButtonCaps) {
          return base::Failf("more than {} button capabilities", kHidMaxButtonCaps);
        }
        if (buttons > kHidMaxButtons) {
          return base::Failf("button fields describe more than {} buttons", kHidMaxButtons);
        }
      }
      it->second += bits;
    }
    usages.clear();
    usage_min = Usage{};
    usage_max = Usage{};
  }

  for (const auto& [u, number] : applications) {
    if (u.page == 1 && (u.id == 4 || u.id == 5)) {
      out.described_ = number;
      out.caps_ = HidpCaps{.Usage = u.id, .UsagePage = u.page, .NumberInputButtonCaps = 0};
      break;
    }
  }
  if (out.described_ == 0 && !applications.empty()) {
    out.described_ = applications.front().second;
    out.caps_ = HidpCaps{.Usage = applications.front().first.id,
                         .UsagePage = applications.front().first.page, .NumberInputButtonCaps = 0};
  }
  for (const Pending& p : fields) {
    if (p.top_level == out.described_) out.fields_.push_back(p.field);
  }
  out.caps_.NumberInputButtonCaps = static_cast<uint16_t>(out.fields_.size());
  out.collections_ = static_cast<int>(applications.size());
  out.valid_ = out.described_ != 0;
  return out;
}

uint32_t HidReportDescriptor::GetCaps(HidpCaps& caps) const {
  if (!valid_) return kHidpStatusInvalidPreparsedData;
  caps = caps_;
  return kHidpStatusSuccess;
}

uint32_t HidReportDescriptor::GetButtonCaps(std::vector<HidpButtonCaps>& caps) const {
  if (!valid_) return kHidpStatusInvalidPreparsedData;
  caps.clear();
  for (const Field& f : fields_) caps.push_back(f.caps);
  return kHidpStatusSuccess;
}

uint32_t HidReportDescriptor::GetUsages(uint16_t usage_page, uint16_t link_collection,
                                        std::span<const uint8_t> report, std::vector<uint16_t>& usages,
                                        size_t max_usages) const {
  usages.clear();
  if (!valid_) return kHidpStatusInvalidPreparsedData;
  if (report.empty()) return kHidpStatusIncompatibleReportID;
  bool any_field = false;
  for (const Field& f : fields_) {
    if (f.caps.UsagePage != usage_page) continue;
    if (link_collection != 0 && f.caps.LinkCollection != link_collection) continue;
    if (uses_report_ids_ && f.caps.ReportID != report[0]) continue;
    any_field = true;
    for (uint32_t k = 0; k < f.count && usages.size() < max_usages; ++k) {
      uint32_t v = Bits(report, f.bit_offset + k * f.size, f.size);
      if (f.variable) {
        if (v != 0) usages.push_back(static_cast<uint16_t>(f.caps.UsageMin + k));
      } else {
        int64_t index = static_cast<int64_t>(v) - f.logical_min;
        int64_t usage = f.caps.UsageMin + index;
        if (v != 0 && index >= 0 && usage <= f.caps.UsageMax) usages.push_back(static_cast<uint16_t>(usage));
      }
    }
  }
  return any_field ? kHidpStatusSuccess : kHidpStatusIncompatibleReportID;
}

}  // namespace ombrel::platform
