// The one table of key names. The synthesiser's named keys (SynthKeyNames) and their aliases
// here are every spelling the input chain accepts; the keybind policy, the executor and the
// synthesiser all read a name through this file, so a name that presses a key can never be a
// name the policy does not know.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::platform {

// A spelling the synthesiser does not take as it is, and the named key it presses.
struct KeyAlias {
  std::string_view name;   // lower case
  std::string_view synth;  // a name of SynthKeyNames()
};
std::span<const KeyAlias> KeyAliases();

// The synthesiser's name for a key name: lower-cased (not trimmed), then the alias's named
// key; a name without an alias passes on lower-cased.
std::string SynthKeyNameFor(std::string_view name);

// What a key name presses, in canonical names: "shift" first when the key is typed with shift
// (a shifted US symbol), then the key. The four modifiers are one key each whatever the side
// ("ctrl", "alt", "shift", "win"); the Escape key is "escape"; the numpad's "." and Delete are
// "delete" (the same sequence as Delete on the usual keymaps); any other key is the first name
// of SynthKeyNames() that sends its keysym, else its character ("l", "1"). A name the
// synthesiser cannot press is itself, trimmed and lower-cased. The name is trimmed and
// lower-cased first, as the executor lower-cases every name it hands on.
std::vector<std::string> CanonicalKeyParts(std::string_view name);

}  // namespace ombrel::platform
