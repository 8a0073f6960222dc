// An input synthesiser that records each event with the time it would be sent at (the pauses
// of the real back-end, counted rather than slept) and optionally passes it on to another one.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/input/input_synth.h"

namespace ombrel::platform {

struct InputEvent {
  // "key_down", "key_up", "key_tap", "type", "mouse_click", "mouse_down", "mouse_up".
  std::string kind;
  std::string name;  // key name, typed text or button name
  std::chrono::milliseconds at{0};  // since the first event, pauses included
};

class RecordingInputSynth final : public InputSynth {
 public:
  explicit RecordingInputSynth(std::shared_ptr<InputSynth> next = nullptr)
      : next_(std::move(next)) {}

  std::vector<InputEvent> Events() const;
  // Makes every later operation of this kind fail (empty: none).
  void FailKind(std::string kind);

  base::Error KeyDown(const std::string& key) override;
  base::Error KeyUp(const std::string& key) override;
  base::Error KeyTap(const std::string& key) override;
  base::Error TypeText(const std::string& text) override;
  base::Error MouseClick(MouseButton b) override;
  base::Error MouseDown(MouseButton b) override;
  base::Error MouseUp(MouseButton b) override;

 private:
  base::Error Record(std::string kind, std::string name, std::chrono::milliseconds pause);

  std::shared_ptr<InputSynth> next_;
  mutable std::mutex mu_;
  std::vector<InputEvent> events_;
  std::chrono::milliseconds now_{0};
  std::string fail_kind_;
};

}  // namespace ombrel::platform
