#include "platform/input/recording_input_synth.h"

namespace ombrel::platform {

std::vector<InputEvent> RecordingInputSynth::Events() const {
  std::lock_guard lock(mu_);
  return events_;
}

void RecordingInputSynth::FailKind(std::string kind) {
  std::lock_guard lock(mu_);
  fail_kind_ = std::move(kind);
}

base::Error RecordingInputSynth::Record(std::string kind, std::string name,
                                        std::chrono::milliseconds pause) {
  std::lock_guard lock(mu_);
  if (!fail_kind_.empty() && kind == fail_kind_) {
    return base::Error::Format("{} {} failed", kind, name);
  }
  events_.push_back({std::move(kind), std::move(name), now_});
  now_ += pause;
  return {};
}

base::Error RecordingInputSynth::KeyDown(const std::string& key) {
  TRY(ResolveSynthKey(key));
  if (next_) TRY(next_->KeyDown(key));
  return Record("key_down", key, kKeyPause);
}

base::Error RecordingInputSynth::KeyUp(const std::string& key) {
  TRY(ResolveSynthKey(key));
  if (next_) TRY(next_->KeyUp(key));
  return Record("key_up", key, kKeyPause);
}

base::Error RecordingInputSynth::KeyTap(const std::string& key) {
  TRY(ResolveSynthKey(key));
  if (next_) TRY(next_->KeyTap(key));
  return Record("key_tap", key, kTapHold + kKeyPause);
}

base::Error RecordingInputSynth::TypeText(const std::string& text) {
  if (next_) TRY(next_->TypeText(text));
  return Record("type", text, kKeyPause);
}

base::Error RecordingInputSynth::MouseClick(MouseButton b) {
  if (next_) TRY(next_->MouseClick(b));
  return Record("mouse_click", std::string(MouseButtonName(b)), {});
}

base::Error RecordingInputSynth::MouseDown(MouseButton b) {
  if (next_) TRY(next_->MouseDown(b));
  return Record("mouse_down", std::string(MouseButtonName(b)), {});
}

base::Error RecordingInputSynth::MouseUp(MouseButton b) {
  if (next_) TRY(next_->MouseUp(b));
  return Record("mouse_up", std::string(MouseButtonName(b)), {});
}

}  // namespace ombrel::platform
