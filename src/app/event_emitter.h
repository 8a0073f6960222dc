// The window shell's event operation as the services use it: a named event with a JSON
// payload for the UI ("ombrel:auth-state", "ombrel:notification", ...).
#pragma once

#include <string_view>

namespace ombrel::app {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // payload_json is one encoded JSON value ("null" for an event without data). Safe to call
  // from any thread; must not call back into the emitting service.
  virtual void Emit(std::string_view name, std::string_view payload_json) = 0;
};

}  // namespace ombrel::app
