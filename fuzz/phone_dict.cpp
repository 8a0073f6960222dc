// The keyword model's lexicon ("en.phone"): any bytes give a dictionary or none, never a line
// longer than the bound, and a dictionary written back line by line reads as the same one.
#include <sstream>

#include "engine/kws/phone_dict.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel;
  std::istringstream in{std::string(fuzz::Text(data, size))};
  std::optional<kws::PhoneDict> dict = kws::ParsePhoneDict(in);
  fuzz::NoteRead(dict);
  if (!dict) return 0;
  std::string written;
  for (const auto& [word, phones] : *dict) {
    // A second carriage return before the line feed stays in the phonemes; written back it
    // would be the one removed.
    if (phones.ends_with('\r')) return 0;
    FUZZ_CHECK(word.find(' ') == std::string::npos && word.find('\n') == std::string::npos);
    written += word + ' ' + phones + '\n';
  }
  std::istringstream again_in(written);
  std::optional<kws::PhoneDict> again = kws::ParsePhoneDict(again_in);
  FUZZ_CHECK(again && *again == *dict);
  return 0;
}
