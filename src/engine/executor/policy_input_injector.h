// The blocked-keybind policy: an InputInjector that refuses key presses and combinations
// matching an enabled blocked keybind (the Windows key, Alt+F4 and the like, plus the user's
// own list). Releases, text, and mouse buttons pass unchecked. The provider is asked afresh at
// every check, so settings changes apply to the next key press.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/interfaces/actuation.h"

namespace ombrel::executor {

struct BlockedKeybind {
  std::string ID{};
  std::vector<std::string> Keys{};  // entries may hold "+"-joined names
  std::string Label{};
  std::string Source{};  // "default" or "user"
  bool Enabled = false;
  // Also refuses every combination that holds all of these keys (the Windows key: Win+R and
  // Win+X open system tools just as Win alone does), not only the combination itself.
  bool AnyCombination = false;
};

// "blocked keybind: " and the trimmed label, or the keys joined with "+" when it is blank.
class BlockedKeybindError final : public base::ErrorDetail {
 public:
  explicit BlockedKeybindError(BlockedKeybind keybind) : Keybind(std::move(keybind)) {}
  std::string Message() const override;
  BlockedKeybind Keybind;
};

// The canonical text of a combination: parts split at "+", trimmed and canonically named,
// modifiers once each in the order ctrl, alt, shift, win, then the other keys in order.
std::string NormalizeKeybindKeys(const std::vector<std::string>& keys);

using BlockedKeybindProvider = std::function<std::vector<BlockedKeybind>()>;

class PolicyInputInjector final : public engine::InputInjector,
                                  public engine::KeyComboAdmissionProvider,
                                  public engine::KeyComboPolicy {
 public:
  PolicyInputInjector(std::shared_ptr<engine::InputInjector> next,
                      BlockedKeybindProvider provider)
      : next_(std::move(next)), provider_(std::move(provider)) {}

  base::Error KeyCombo(const std::vector<std::string>& keys) override;
  base::Error MouseClick(const std::string& button) override;
  base::Error MouseDown(const std::string& button) override;
  base::Error MouseUp(const std::string& button) override;
  base::Error PressKey(const std::string& key) override;
  base::Error ReleaseKey(const std::string& key) override;
  base::Error TypeText(const std::string& text) override;

  engine::KeyComboAdmission KeyComboAdmissionSnapshot() override;
  base::Error CheckKeyCombo(const std::vector<std::string>& keys) override;

 private:
  std::shared_ptr<engine::InputInjector> next_;
  BlockedKeybindProvider provider_;
};

// The six built-in entries: Win (with every combination holding it); Alt+F4; Ctrl+Alt+Delete; Ctrl+Shift+Escape; Win+L;
// Ctrl+Escape (enabled, source "default").
std::vector<BlockedKeybind> DefaultBlockedKeybinds();

}  // namespace ombrel::executor
