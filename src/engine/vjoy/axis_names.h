// The axis names live with the engine, which reads joystick action texts; the controller uses
// the same table.
#pragma once

#include "engine/execution/vjoy_axis_names.h"

namespace ombrel::vjoy {

using engine::kAxisDI;
using engine::kAxisRX;
using engine::kAxisRY;
using engine::kAxisRZ;
using engine::kAxisSL;
using engine::kAxisX;
using engine::kAxisY;
using engine::kAxisZ;
using engine::ParseAxis;

}  // namespace ombrel::vjoy
