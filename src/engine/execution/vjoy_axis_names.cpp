#include "engine/execution/vjoy_axis_names.h"

#include "base/text/ascii.h"
#include "base/text/trim.h"

#include <array>
#include <string>
#include <utility>


namespace ombrel::engine {

base::Result<uint64_t> ParseAxis(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, uint64_t>, 8> kAxes{{
      {"x", kAxisX}, {"y", kAxisY}, {"z", kAxisZ}, {"rx", kAxisRX},
      {"ry", kAxisRY}, {"rz", kAxisRZ}, {"sl", kAxisSL}, {"di", kAxisDI},
  }};
  const std::string folded = base::ToLowerASCII(base::TrimUnicodeSpace(name));
  for (const auto& [n, usage] : kAxes) {
    if (folded == n) return usage;
  }
  return base::Failf("unknown axis: {}", name);
}

}  // namespace ombrel::engine
