// ombrel-dev engine mic-test|stt-test: the voice engine service's microphone and recognition
// tests (engine_device_tests.cpp), dispatched by the engine command.
#pragma once

#include "ombrel-dev/command.h"

namespace ombrel::dev {

// args[0] is "mic-test" or "stt-test".
int RunEngineDeviceTest(const Command& self, Args args);

}  // namespace ombrel::dev
