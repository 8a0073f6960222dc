// Peak memory of speaking one very long sentence (900,000 characters and one full stop by
// default) with one engine, each run in a process of its own so the figures are its own:
//   long_sentence_bench --engine piper|system [--letters N] [--json FILE]
// piper: the Piper engine running the shipped program on a synthetic Piper voice (made by
// tools/testmodels/make_piper_voice.py); system: the system voice. Prints one JSON object:
// the engine, the letters, the result ("ok" or the error), the seconds taken, this process's
// peak RSS and that of its children (the Piper program) in MiB.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "engine/tts/engines/piper_engine.h"
#include "engine/tts/engines/sapi_engine.h"
#include "testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace ombrel;

std::optional<std::string> Arg(int argc, char** argv, std::string_view name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == "--" + std::string(name)) return std::string(argv[i + 1]);
  }
  return std::nullopt;
}

// Words one space apart and one full stop at the end, letters characters in all.
std::string OneSentence(size_t letters) {
  static constexpr std::string_view kWords[] = {"gear", "down", "shields", "up", "cargo", "scoop", "deployed"};
  std::string text;
  for (size_t i = 0; text.size() + 1 < letters; ++i) {
    if (!text.empty()) text += ' ';
    text += kWords[i % std::size(kWords)];
  }
  text.resize(letters > 0 ? letters - 1 : 0);
  return text + ".";
}

double PeakMiB(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string engine = Arg(argc, argv, "engine").value_or("piper");
  const size_t letters = std::stoul(Arg(argc, argv, "letters").value_or("900000"));
  const std::string text = OneSentence(letters);
  ombrel::testing::TempDir dir;
  base::Result<engine::SynthesizedAudio> audio = base::Failf("unknown engine {}", engine);
  const auto began = std::chrono::steady_clock::now();
  if (engine == "piper") {
    const std::string make = "/usr/bin/python3 '" OMBREL_SOURCE_DIR "/tools/testmodels/make_piper_voice.py' '" +
                             dir.path().string() + "' en_US-test-medium";
    if (std::system(make.c_str()) != 0) {
      std::fprintf(stderr, "long_sentence_bench: cannot make the synthetic voice\n");
      return 1;
    }
    tts::PiperCLI piper(nullptr, OMBREL_BINARY_DIR "/bin/piper/piper", dir.path() / "en_US-test-medium.onnx", 22050);
    piper.SetSynthesisTimeout(std::chrono::minutes(10));
    if (base::Error err = piper.Start()) audio = base::Fail(err);
    else audio = piper.SynthesizeContext(base::Context::Background(), text, "");
  } else if (engine == "system") {
    tts::SAPIEngine system;
    if (base::Error err = system.Start()) audio = base::Fail(err);
    else audio = system.SynthesizeContext(base::Context::Background(), text, "");
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  nlohmann::ordered_json row{{"engine", engine},
                             {"letters", letters},
                             {"result", audio ? std::string("ok") : audio.error().Message()},
                             {"audio_mib", audio ? static_cast<double>(audio->WAV.size()) / 1048576.0 : 0.0},
                             {"seconds", seconds},
                             {"peak_rss_mib", PeakMiB(RUSAGE_SELF)},
                             {"children_peak_rss_mib", PeakMiB(RUSAGE_CHILDREN)}};
  const std::string out = row.dump();
  std::printf("%s\n", out.c_str());
  if (auto file = Arg(argc, argv, "json")) std::ofstream(*file) << out << "\n";
  return 0;
}
