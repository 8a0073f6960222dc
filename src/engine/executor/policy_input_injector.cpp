#include "engine/executor/policy_input_injector.h"

#include <set>
#include <string_view>

#include "base/text/trim.h"
#include "platform/input/key_names.h"

namespace ombrel::executor {
namespace {

std::vector<std::string> flattenKeybindParts(const std::vector<std::string>& keys) {
  std::vector<std::string> parts;
  for (const std::string& entry : keys) {
    std::string_view rest = entry;
    while (true) {
      const size_t plus = rest.find('+');
      std::string_view part = base::TrimASCIISpace(rest.substr(0, plus));
      if (!part.empty()) parts.emplace_back(part);
      if (plus == std::string_view::npos) break;
      rest.remove_prefix(plus + 1);
    }
  }
  return parts;
}

std::string JoinPlus(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += '+';
    out += p;
  }
  return out;
}

// The canonical parts of a combination, in NormalizeKeybindKeys order.
std::vector<std::string> normalizedParts(const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  const std::string joined = NormalizeKeybindKeys(keys);
  std::string_view rest = joined;
  while (!rest.empty()) {
    const size_t plus = rest.find('+');
    out.emplace_back(rest.substr(0, plus));
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  return out;
}

// Whether an enabled entry refuses the combination `want` (canonical parts).
bool entryRefuses(const BlockedKeybind& entry, const std::vector<std::string>& want) {
  if (!entry.Enabled || want.empty()) return false;
  const std::vector<std::string> blocked = normalizedParts(entry.Keys);
  if (blocked.empty()) return false;
  if (blocked == want) return true;
  if (!entry.AnyCombination) return false;
  const std::set<std::string> have(want.begin(), want.end());
  for (const std::string& k : blocked) {
    if (!have.contains(k)) return false;
  }
  return true;
}

}  // namespace

std::string BlockedKeybindError::Message() const {
  std::string_view label = base::TrimASCIISpace(Keybind.Label);
  return "blocked keybind: " + (label.empty() ? JoinPlus(Keybind.Keys) : std::string(label));
}

std::string NormalizeKeybindKeys(const std::vector<std::string>& keys) {
  bool mods[4] = {};
  static constexpr std::string_view kOrder[4] = {"ctrl", "alt", "shift", "win"};
  std::vector<std::string> others;
  // Names are read as the executor presses them, so an alias or a shifted symbol is the key
  // (and the shift) that reaches the display.
  for (const std::string& part : flattenKeybindParts(keys)) {
    for (std::string& n : platform::CanonicalKeyParts(part)) {
      bool is_mod = false;
      for (int i = 0; i < 4; ++i) {
        if (n == kOrder[i]) mods[i] = is_mod = true;
      }
      if (!is_mod) others.push_back(std::move(n));
    }
  }
  std::vector<std::string> out;
  for (int i = 0; i < 4; ++i) {
    if (mods[i]) out.emplace_back(kOrder[i]);
  }
  out.insert(out.end(), others.begin(), others.end());
  return JoinPlus(out);
}

base::Error PolicyInputInjector::CheckKeyCombo(const std::vector<std::string>& keys) {
  if (!provider_) return {};
  const std::vector<std::string> want = normalizedParts(keys);
  if (want.empty()) return {};
  for (const BlockedKeybind& entry : provider_()) {
    if (entryRefuses(entry, want)) {
      return base::Error(std::make_shared<BlockedKeybindError>(entry));
    }
  }
  return {};
}

base::Error PolicyInputInjector::KeyCombo(const std::vector<std::string>& keys) {
  TRY(CheckKeyCombo(keys));
  return next_->KeyCombo(keys);
}

base::Error PolicyInputInjector::PressKey(const std::string& key) {
  TRY(CheckKeyCombo({key}));
  return next_->PressKey(key);
}

base::Error PolicyInputInjector::MouseClick(const std::string& b) { return next_->MouseClick(b); }
base::Error PolicyInputInjector::MouseDown(const std::string& b) { return next_->MouseDown(b); }
base::Error PolicyInputInjector::MouseUp(const std::string& b) { return next_->MouseUp(b); }
base::Error PolicyInputInjector::ReleaseKey(const std::string& k) { return next_->ReleaseKey(k); }
base::Error PolicyInputInjector::TypeText(const std::string& t) { return next_->TypeText(t); }

engine::KeyComboAdmission PolicyInputInjector::KeyComboAdmissionSnapshot() {
  std::vector<BlockedKeybind> entries;
  if (provider_) {
    for (BlockedKeybind& entry : provider_()) {
      if (entry.Enabled) entries.push_back(std::move(entry));
    }
  }
  return [entries = std::move(entries)](const std::vector<std::string>& keys) {
    const std::vector<std::string> want = normalizedParts(keys);
    if (want.empty()) return false;
    for (const BlockedKeybind& entry : entries) {
      if (entryRefuses(entry, want)) return false;
    }
    return true;
  };
}

std::vector<BlockedKeybind> DefaultBlockedKeybinds() {
  auto entry = [](std::string id, std::string keys) {
    return BlockedKeybind{id, {keys}, keys, "default", true};
  };
  BlockedKeybind win = entry("win", "Win");
  win.AnyCombination = true;
  return {win,
          entry("alt-f4", "Alt+F4"),
          entry("ctrl-alt-delete", "Ctrl+Alt+Delete"),
          entry("ctrl-shift-escape", "Ctrl+Shift+Escape"),
          entry("win-l", "Win+L"),
          entry("ctrl-escape", "Ctrl+Escape")};
}

}  // namespace ombrel::executor
