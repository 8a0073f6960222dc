// The Piper program shipped beside the application: speaks one text with one Piper voice.
//   piper --model VOICE.onnx --output-raw [--speaker N] [--length_scale F] [--noise_scale F]
//         [--noise_w F] [--sentence_silence SECONDS]
// Reads UTF-8 text on standard input until its end and writes signed 16-bit little-endian mono
// samples at the voice's rate to standard output, nothing else; diagnostics go to standard
// error. The voice's configuration is "VOICE.onnx.json". Exit status 0 on success, 2 for a
// wrong command line, 1 for any other failure.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "piper/onnx_voice.h"
#include "piper/phonemes.h"
#include "piper/voice_config.h"

namespace {

using namespace ombrel;

constexpr size_t kTextLimit = 1 << 20;

struct Options {
  std::string model;
  bool raw = false;
  int64_t speaker = 0;
  std::optional<double> lengthScale, noiseScale, noiseW;
  double sentenceSilence = 0.2;
};

[[noreturn]] void Fail(int status, std::string_view message) {
  std::fprintf(stderr, "piper: %.*s\n", static_cast<int>(message.size()), message.data());
  std::exit(status);
}

double Number(std::string_view flag, const char* text, double lo, double hi) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(v >= lo && v <= hi)) {
    Fail(2, std::string(flag) + " takes a number from " + std::to_string(lo) + " to " + std::to_string(hi));
  }
  return v;
}

Options ParseArguments(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Fail(2, std::string(a) + " needs a value");
      return argv[++i];
    };
    if (a == "--model" || a == "-m") o.model = value();
    else if (a == "--output-raw" || a == "--output_raw") o.raw = true;
    else if (a == "--speaker" || a == "-s") o.speaker = static_cast<int64_t>(Number(a, value(), 0, 100000));
    else if (a == "--length_scale") o.lengthScale = Number(a, value(), 0.05, 20);
    else if (a == "--noise_scale") o.noiseScale = Number(a, value(), 0, 10);
    else if (a == "--noise_w") o.noiseW = Number(a, value(), 0, 10);
    else if (a == "--sentence_silence") o.sentenceSilence = Number(a, value(), 0, 10);
    else Fail(2, "unknown argument " + std::string(a));
  }
  if (o.model.empty()) Fail(2, "--model is required");
  if (!o.raw) Fail(2, "only raw output (--output-raw) is supported");
  return o;
}

std::string ReadInput() {
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(1, "cannot read the text from standard input");
    }
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > kTextLimit) Fail(1, "the text exceeds 1 MiB");
  }
  return text;
}

void WriteAll(const void* data, size_t bytes) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t w = ::write(STDOUT_FILENO, p, bytes);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) Fail(1, "cannot write the audio to standard output");
    p += w;
    bytes -= static_cast<size_t>(w);
  }
}

std::string Utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) base::AppendUtf8(out, c);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const Options opts = ParseArguments(argc, argv);
  // The runtime would wait for ever on a pipe's writer, and names a folder by an unrelated error.
  if (struct stat st{}; ::stat(opts.model.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    Fail(1, opts.model + " is not a regular file");
  }
  auto cfg = piper::LoadVoiceConfig(opts.model);
  if (!cfg) Fail(1, cfg.error().Message());
  if (opts.speaker >= cfg->numSpeakers && cfg->numSpeakers > 1) {
    Fail(1, "speaker " + std::to_string(opts.speaker) + " is not one of the voice's " +
                std::to_string(cfg->numSpeakers) + " speakers");
  }
  const std::string text = ReadInput();
  auto sentences = piper::Phonemize(*cfg, text);
  if (!sentences) Fail(1, sentences.error().Message());
  const std::vector<int16_t> silence(
      static_cast<size_t>(opts.sentenceSilence * cfg->sampleRate), 0);
  if (sentences->empty()) {
    // Text of punctuation alone is a pause, not a failure: the engine reads no samples as one.
    if (base::TrimUnicodeSpace(text).empty()) return 0;
    const int16_t one = 0;
    if (silence.empty()) WriteAll(&one, sizeof one);
    else WriteAll(silence.data(), silence.size() * sizeof(int16_t));
    return 0;
  }

  const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency() / 2));
  auto voice = piper::OnnxVoice::Load(opts.model, threads);
  if (!voice) Fail(1, voice.error().Message());
  piper::SynthesisScales scales;
  scales.noise = static_cast<float>(opts.noiseScale.value_or(cfg->noiseScale));
  scales.length = static_cast<float>(opts.lengthScale.value_or(cfg->lengthScale));
  scales.noiseW = static_cast<float>(opts.noiseW.value_or(cfg->noiseW));

  for (const std::u32string& sentence : *sentences) {
    // Each piece's audio is written before the next is made, so memory stays that of one piece
    // however long the sentence.
    for (std::u32string_view piece : piper::BoundedPieces(sentence)) {
      piper::PhonemeIDs ids = piper::ToPhonemeIDs(*cfg, piece);
      if (!ids.missing.empty()) {
        std::fprintf(stderr, "piper: the voice has no id for: %s\n", Utf8(ids.missing).c_str());
      }
      auto samples = (*voice)->Synthesize(ids.ids, scales, (*voice)->multiSpeaker() ? opts.speaker : 0);
      if (!samples) Fail(1, samples.error().Message());
      const std::vector<int16_t> pcm = piper::ToPCM16(*samples);
      WriteAll(pcm.data(), pcm.size() * sizeof(int16_t));
    }
    WriteAll(silence.data(), silence.size() * sizeof(int16_t));
  }
  return 0;
}
