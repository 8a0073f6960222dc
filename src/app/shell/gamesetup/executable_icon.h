// The icon of a game's executable for the UI: a 64 × 64 PNG with a transparent background as a
// "data:image/png;base64," URL of at most 65,536 PNG bytes. A Windows executable gives its own
// icon resource; a native program the icon its desktop entry names.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "platform/desktop/rgba_image.h"

namespace ombrel::app {

inline constexpr int kExecutableIconSize = 64;
inline constexpr size_t kMaxExecutableIconPng = 65536;

base::Result<std::string> extractExecutableIcon(const std::string& path);

// Colour and transparency recovered from the icon drawn on black and on white (BGRA pixels,
// 64 × 64 each); visible is false when no pixel has any alpha.
struct ExecutableIconImage {
  platform::RgbaImage image;
  bool visible = false;
};
ExecutableIconImage executableIconImage(const std::vector<uint8_t>& onBlack,
                                        const std::vector<uint8_t>& onWhite);
// The icon, scaled to 64 × 64, drawn over a background of one grey level (BGRA, opaque).
std::vector<uint8_t> drawExecutableIcon(const platform::RgbaImage& icon, uint8_t level);
// The data URL of an icon image; fails when its PNG is larger than 65,536 bytes.
base::Result<std::string> executableIconDataURL(const platform::RgbaImage& image);

}  // namespace ombrel::app
