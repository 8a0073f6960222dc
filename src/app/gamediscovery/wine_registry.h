// A Wine prefix's registry files ("system.reg" for the machine, "user.reg" for the user): the
// text form Wine keeps them in. Only string values are read; everything else is passed over.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrel::app {

class WineRegistryHive {
 public:
  // Tolerant: a line that cannot be read is skipped.
  static WineRegistryHive Parse(std::string_view text);

  bool empty() const { return keys_.empty(); }
  // The string value (REG_SZ or REG_EXPAND_SZ as stored) trimmed; "" when the key, the value
  // or a string of it is missing. Key paths use "\" and compare without regard to case.
  std::string stringValue(std::string_view key_path, std::string_view name) const;
  bool hasValue(std::string_view key_path, std::string_view name) const;
  // The names of the key's direct sub-keys, in file order.
  std::vector<std::string> subKeys(std::string_view key_path) const;

 private:
  struct Key {
    std::string path;
    std::vector<std::pair<std::string, std::string>> values;  // string values only
  };
  const Key* find(std::string_view key_path) const;

  std::vector<Key> keys_;
  std::map<std::string, size_t> index_;  // lower-cased path to keys_
};

}  // namespace ombrel::app
