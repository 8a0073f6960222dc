// The recognition processors a user can choose: each one's model folder, the files it must
// hold, the languages it hears and whether it recognises while the user speaks. A fixed table,
// read-only after start-up and safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ombrel::stt {

struct ProcessorConfig {
  std::string ID{};
  std::string ModelDirName{};                // below the "stt" model folder
  std::vector<std::string> RequiredFiles{};  // in checking order
  std::vector<std::string> Languages{};      // catalogue codes (speechlang)
  bool Streaming = false;
};

inline constexpr char kProcessorA[] = "processor-a";  // streaming, English
inline constexpr char kProcessorB[] = "processor-b";
inline constexpr char kProcessorC[] = "processor-c";  // the default for English
inline constexpr char kProcessorD[] = "processor-d";
inline constexpr char kProcessorE[] = "processor-e";  // the default for the other languages
inline constexpr char kCandidateWhisperTiny[] = "candidate-whisper-tiny";
inline constexpr char kCandidateWhisperBase[] = "candidate-whisper-base";

// The table's ID for a given one: table IDs stand for themselves (exact, case-sensitive),
// "zipformer-streaming" for "processor-a", anything else for "processor-c".
std::string ResolveProcessorID(std::string_view id);

// The public processor a settings value names: the five processors stand for themselves (exact,
// case-sensitive), "zipformer-streaming" for "processor-a", anything else (the candidates and
// the empty text included) for "processor-c".
std::string NormalizeProcessorID(std::string_view id);

// The processor a recogniser runs with: "processor-a" in performance mode, else the settings
// value's public processor (the empty text included, which gives "processor-c").
std::string EffectiveProcessorID(std::string_view id, bool performance_mode);

// "processor-a" to "processor-e" in that order (the candidates are reachable only by ID).
std::vector<ProcessorConfig> SupportedProcessors();

// "processor-c" for English and for tags that are no supported language, else "processor-e".
std::string DefaultProcessorForLanguage(std::string_view language_tag);

// Whether the (resolved) processor hears the tag's language.
bool SupportsLanguage(std::string_view processor_id, std::string_view language_tag);

// The ID whose model folder name equals the path's last element exactly ("/" or "\" as
// separators, trailing separators ignored), or "" for none.
std::string ProcessorForModelDirName(std::string_view path);

// A copy of the resolved processor's entry.
ProcessorConfig mustProcessorConfig(std::string_view processor_id);

}  // namespace ombrel::stt
