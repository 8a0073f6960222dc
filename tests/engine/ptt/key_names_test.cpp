#include "engine/ptt/key_names.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace ombrel::ptt {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

TEST(KeyNamesTest, TableHas116NamesNoTwoDifferingOnlyInCase) {
  EXPECT_EQ(KeyNames().size(), 116u);
  std::set<std::string> folded;
  std::set<int32_t> codes;
  for (const KeyName& k : KeyNames()) {
    EXPECT_TRUE(folded.insert(Lower(k.name)).second) << k.name;
    EXPECT_TRUE(codes.insert(k.virtual_key).second) << k.name;
    EXPECT_EQ(VirtualKeyForName(k.name), k.virtual_key) << k.name;
  }
}

TEST(KeyNamesTest, NamesMapToTheirVirtualKeys) {
  struct Case {
    const char* name;
    int32_t vk;
  } cases[] = {
      {"Mouse1", 0x01}, {"Mouse3", 0x04}, {"Mouse4", 0x05}, {"Mouse5", 0x06},
      {"Enter", 0x0D},  {"Space", 0x20},  {"0", 0x30},      {"9", 0x39},
      {"A", 0x41},      {"Z", 0x5A},      {"Numpad0", 0x60}, {"NumpadSub", 0x6D},
      {"NumpadDiv", 0x6F}, {"F1", 0x70},  {"F24", 0x87},    {"LShift", 0xA0},
      {"RAlt", 0xA5},   {"Semicolon", 0xBA}, {"Backtick", 0xC0}, {"LBracket", 0xDB},
      {"Quote", 0xDE},
      // Without regard to letter case.
      {"f5", 0x74},     {"CAPSLOCK", 0x14}, {"numpadadd", 0x6B}, {"x", 0x58},
      // Not in the table.
      {"", 0},          {"Win", 0},       {"F25", 0},       {"Mouse6", 0}, {" A", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(VirtualKeyForName(c.name), c.vk) << c.name;
}

TEST(KeyNamesTest, CanonicalFormSpellsMouseButtonsAsTheTableDoes) {
  struct Case {
    const char* typed;
    const char* canonical;
  } cases[] = {
      {"mouse4", "Mouse4"},   {"MOUSE4", "Mouse4"}, {"Mouse 4", "Mouse4"},
      {" mouse\t4 ", "Mouse4"}, {"  F5  ", "F5"},   {"Page Up", "Page Up"},
      // "Mouse" alone is not longer than five characters.
      {"mouse", "mouse"},     {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CanonicalKeyName(c.typed), c.canonical) << c.typed;
}

}  // namespace
}  // namespace ombrel::ptt
