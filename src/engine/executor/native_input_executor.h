// The desktop InputInjector: profile key names, combinations, text and mouse buttons turned
// into synthesised input. Key names are lower-cased and pass through a few aliases ("win" is
// "cmd", "return" is "enter", "escape" is "esc"); a name the synthesiser does not know is an
// error naming it, and nothing is pressed for it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/interfaces/actuation.h"
#include "platform/input/input_synth.h"

namespace ombrel::executor {

// The synthesiser's name of a profile key name (lower-cased, not trimmed).
std::string mapKey(std::string_view name);
// "left", "right", "middle" (-> center); any other name is the left button.
platform::MouseButton mapMouseButton(std::string_view name);
// "mouse4"/"button4" and "mouse5"/"button5" after trimming and lower-casing.
bool isExtendedMouseButton(std::string_view name);

class NativeInputExecutor final : public engine::InputInjector {
 public:
  explicit NativeInputExecutor(std::shared_ptr<platform::InputSynth> synth)
      : synth_(std::move(synth)) {}

  // Modifiers down in order, the last key tapped, modifiers up in reverse. All names are
  // checked before anything is pressed; what was pressed is released when a step fails.
  base::Error KeyCombo(const std::vector<std::string>& keys) override;
  base::Error MouseClick(const std::string& button) override;
  base::Error MouseDown(const std::string& button) override;
  base::Error MouseUp(const std::string& button) override;
  base::Error PressKey(const std::string& key) override;
  base::Error ReleaseKey(const std::string& key) override;
  base::Error TypeText(const std::string& text) override;

 private:
  base::Error platformExtendedMouseButton(const std::string& button, bool down, bool up);

  std::shared_ptr<platform::InputSynth> synth_;
};

}  // namespace ombrel::executor
