#include "engine/executor/native_input_executor.h"

#include "base/text/ascii.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "platform/input/key_names.h"

namespace ombrel::executor {
std::string mapKey(std::string_view name) { return platform::SynthKeyNameFor(name); }

platform::MouseButton mapMouseButton(std::string_view name) {
  const std::string b = base::ToLowerASCII(name);
  if (b == "right") return platform::MouseButton::Right;
  if (b == "middle") return platform::MouseButton::Center;
  return platform::MouseButton::Left;
}

bool isExtendedMouseButton(std::string_view name) {
  const std::string b = base::ToLowerASCII(base::TrimASCIISpace(name));
  return b == "mouse4" || b == "button4" || b == "mouse5" || b == "button5";
}

base::Error NativeInputExecutor::KeyCombo(const std::vector<std::string>& keys) {
  if (keys.empty()) return base::Error::New("empty key combo");
  std::vector<std::string> mapped;
  for (const std::string& k : keys) {
    mapped.push_back(mapKey(k));
    TRY(platform::ResolveSynthKey(mapped.back()));
  }
  size_t down = 0;
  base::Error err;
  for (; down + 1 < mapped.size(); ++down) {
    if ((err = synth_->KeyDown(mapped[down]))) break;
  }
  if (!err) err = synth_->KeyTap(mapped.back());
  std::vector<base::Error> errs{err};
  for (size_t i = down; i-- > 0;) errs.push_back(synth_->KeyUp(mapped[i]));
  return base::Join(std::move(errs));
}

base::Error NativeInputExecutor::MouseClick(const std::string& button) {
  if (isExtendedMouseButton(button)) return platformExtendedMouseButton(button, true, true);
  return synth_->MouseClick(mapMouseButton(button));
}

base::Error NativeInputExecutor::MouseDown(const std::string& button) {
  if (isExtendedMouseButton(button)) return platformExtendedMouseButton(button, true, false);
  return synth_->MouseDown(mapMouseButton(button));
}

base::Error NativeInputExecutor::MouseUp(const std::string& button) {
  if (isExtendedMouseButton(button)) return platformExtendedMouseButton(button, false, true);
  return synth_->MouseUp(mapMouseButton(button));
}

base::Error NativeInputExecutor::PressKey(const std::string& key) {
  return synth_->KeyDown(mapKey(key));
}

base::Error NativeInputExecutor::ReleaseKey(const std::string& key) {
  return synth_->KeyUp(mapKey(key));
}

base::Error NativeInputExecutor::TypeText(const std::string& text) {
  return synth_->TypeText(text);
}

base::Error NativeInputExecutor::platformExtendedMouseButton(const std::string& button,
                                                             bool down, bool up) {
  const std::string b = base::ToLowerASCII(base::TrimASCIISpace(button));
  platform::MouseButton which;
  if (b == "mouse4" || b == "button4") {
    which = platform::MouseButton::X1;
  } else if (b == "mouse5" || b == "button5") {
    which = platform::MouseButton::X2;
  } else {
    return base::Error::Format("unsupported extended mouse button {}", base::Quote(button));
  }
  if (down) TRY(synth_->MouseDown(which));
  if (up) TRY(synth_->MouseUp(which));
  return {};
}

}  // namespace ombrel::executor
