// The tray's three icons, drawn here: four vertical level-meter bars with rounded ends (the
// second tallest, then the third, the first and the fourth), dim slate-to-violet when idle,
// near-white to sky blue when listening, lilac to violet when busy.
#pragma once

#include <string>

namespace ombrel::app {

enum class TrayIconKind { idle, listening, active };

// A 48 × 48 PNG.
const std::string& TrayIconPng(TrayIconKind kind);

}  // namespace ombrel::app
