// Screen geometry and window/process identity shared by vision, window detection and profiles.
#pragma once

#include <cstdint>
#include <string>

#include "base/errors/error.h"
#include "engine/json/json_fwd.h"

namespace ombrel::engine {

// Screen pixels; X and Y are the top-left corner in desktop coordinates.
struct Rect {
  int64_t X = 0;       // "x"
  int64_t Y = 0;       // "y"
  int64_t Width = 0;   // "width"
  int64_t Height = 0;  // "height"
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Fractions of a window's size, so that the region follows the window.
struct NormalizedRect {
  double X = 0;       // "x"
  double Y = 0;       // "y"
  double Width = 0;   // "width"
  double Height = 0;  // "height"
  friend bool operator==(const NormalizedRect&, const NormalizedRect&) = default;
};

struct WindowInfo {
  std::string ProcessName{};  // "processName"
  std::string WindowTitle{};  // "windowTitle"
  std::string ExePath{};      // "exePath"
  uint32_t PID = 0;         // "pid"
  int64_t X = 0;            // "x"
  int64_t Y = 0;            // "y"
  int64_t Width = 0;        // "width"
  int64_t Height = 0;       // "height"
  uint64_t HWND = 0;        // "hwnd", omitted when 0
};

struct ProcessInfo {
  std::string Name{};  // "name"
  int64_t PID = 0;   // "pid"
  std::string Path{};  // "path"
};

void WriteJson(base::JsonWriter& w, const Rect& v);
void WriteJson(base::JsonWriter& w, const NormalizedRect& v);
void WriteJson(base::JsonWriter& w, const WindowInfo& v);
void WriteJson(base::JsonWriter& w, const ProcessInfo& v);
base::Error ReadJson(const nlohmann::json& j, Rect& out);
base::Error ReadJson(const nlohmann::json& j, NormalizedRect& out);

}  // namespace ombrel::engine
