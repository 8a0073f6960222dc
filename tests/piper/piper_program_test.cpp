// The Piper program as the speech engine runs it: text on standard input, 16-bit samples on
// standard output, diagnostics on standard error, status 0. The synthetic voice of
// tools/testmodels/make_piper_voice.py turns every phoneme id into ceil(256 x length scale)
// samples, so the output's length tells what was read.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace ombrel::piper {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ombrel::testing::ReadFile;
using ombrel::testing::WriteFile;

constexpr size_t kSilence = 4410;  // 0.2 s at 22,050 Hz after every sentence

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct Spoken {
  int status = -1;
  std::string out, err;
  size_t samples() const { return out.size() / 2; }
};

class PiperProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(dir / "en_US-test-medium.onnx");  // a case may have left a pipe or a folder
    const std::string cmd = "/usr/bin/python3 " +
                            Quote((ombrel::testing::SourceDir() / "tools/testmodels/make_piper_voice.py").string()) +
                            " " + Quote(dir.path().string()) + " en_US-test-medium";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    model = dir / "en_US-test-medium.onnx";
  }

  Spoken Speak(const std::string& text, std::vector<std::string> args) {
    WriteFile(dir / "in.txt", text);
    // A program that waits for ever is stopped, so a hang fails the test instead of stalling it.
    std::string cmd = "timeout 20 " + Quote(OMBREL_PIPER_PROGRAM);
    for (const std::string& a : args) cmd += " " + Quote(a);
    cmd += " < " + Quote((dir / "in.txt").string()) + " > " + Quote((dir / "out.raw").string()) +
           " 2> " + Quote((dir / "err.txt").string());
    Spoken r;
    const int rc = std::system(cmd.c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = ReadFile(dir / "out.raw");
    r.err = ReadFile(dir / "err.txt");
    return r;
  }
  std::vector<std::string> Args(std::vector<std::string> extra = {}) {
    std::vector<std::string> a{"--model", model.string(), "--output-raw", "--speaker", "0"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  ombrel::testing::TempDir dir;
  fs::path model;
};

TEST_F(PiperProgramTest, SpeaksTheTextAsSamplesOfTheVoiceAndTheLengthScaleStretchesThem) {
  const Spoken normal = Speak("Hello world.", Args({"--length_scale", "1.000"}));
  ASSERT_EQ(normal.status, 0) << normal.err;
  EXPECT_EQ(normal.err, "");
  ASSERT_GT(normal.samples(), kSilence);
  const size_t speech = normal.samples() - kSilence;
  EXPECT_EQ(speech % 256, 0u);
  // "^", "_", then phoneme/pad pairs, then "$": an odd number of ids, about a dozen phonemes.
  EXPECT_EQ((speech / 256) % 2, 1u);
  EXPECT_GE(speech / 256, 2 * 8 + 3u);

  const Spoken slow = Speak("Hello world.", Args({"--length_scale", "2.000"}));
  ASSERT_EQ(slow.status, 0) << slow.err;
  EXPECT_EQ(slow.samples() - kSilence, 2 * speech);

  // Samples are full-scale 16-bit: the loudest reaches the top of the range.
  int peak = 0;
  for (size_t i = 0; i + 1 < normal.out.size(); i += 2) {
    const auto s = static_cast<int16_t>(static_cast<uint8_t>(normal.out[i]) |
                                        (static_cast<uint8_t>(normal.out[i + 1]) << 8));
    peak = std::max(peak, std::abs(static_cast<int>(s)));
  }
  EXPECT_GE(peak, 32000);
}

TEST_F(PiperProgramTest, EverySentenceIsFollowedByTheSentenceSilence) {
  const Spoken one = Speak("Gear down.", Args());
  const Spoken two = Speak("Gear down. Gear down.", Args());
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(two.samples(), 2 * one.samples());
  const Spoken none = Speak("Gear down. Gear down.", Args({"--sentence_silence", "0"}));
  EXPECT_EQ(none.samples(), two.samples() - 2 * kSilence);
  // Options are read as the engine writes them, all four at once.
  const Spoken options = Speak("Gear down.", Args({"--length_scale", "1.000", "--noise_scale", "0.500",
                                                "--noise_w", "0.700", "--sentence_silence", "0.200"}));
  EXPECT_EQ(options.status, 0) << options.err;
  EXPECT_EQ(options.samples(), one.samples());
}

TEST_F(PiperProgramTest, TextWithoutSpeechGivesNoSamplesAndSucceeds) {
  for (const std::string text : {"", "   \n"}) {
    const Spoken r = Speak(text, Args());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// The engine takes no samples for a failure; text with nothing to pronounce is a pause.
TEST_F(PiperProgramTest, TextOfOnlyPunctuationIsTheSentenceSilence) {
  for (const std::string text : {"...", "?!", "-- ,"}) {
    SCOPED_TRACE(text);
    const Spoken r = Speak(text, Args());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.samples(), kSilence);
    const Spoken none = Speak(text, Args({"--sentence_silence", "0"}));
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.samples(), 1u);
  }
}

// A NUL byte ends the phonemiser's text; what follows it is still spoken.
TEST_F(PiperProgramTest, TextAfterANulByteIsSpoken) {
  const Spoken whole = Speak("Gear down now.", Args());
  const Spoken with_nul = Speak(std::string("Gear down\0now.", 14), Args());
  ASSERT_EQ(with_nul.status, 0) << with_nul.err;
  EXPECT_EQ(with_nul.samples(), whole.samples());
}

// The runtime's own log lines (coloured, with its source files) stay out of the diagnostics: the
// program says the failure once, in its words.
TEST_F(PiperProgramTest, ARuntimeFailureIsSaidOnceWithoutTheRuntimesLog) {
  // A two-speaker voice whose speaker table the speaker number overruns.
  const std::string script =
      "import onnx,sys\n"
      "from onnx import helper as h, TensorProto as T\n"
      "ins=[h.make_tensor_value_info('input',T.INT64,[1,None]),h.make_tensor_value_info('input_lengths',T.INT64,[1]),"
      "h.make_tensor_value_info('scales',T.FLOAT,[3]),h.make_tensor_value_info('sid',T.INT64,[1])]\n"
      "out=h.make_tensor_value_info('output',T.FLOAT,None)\n"
      "tab=h.make_tensor('tab',T.FLOAT,[2,4],[0.1]*8)\n"
      "g=h.make_graph([h.make_node('Gather',['tab','sid'],['output'])],'g',ins,[out],initializer=[tab])\n"
      "m=h.make_model(g,opset_imports=[h.make_opsetid('',13)]); m.ir_version=8\n"
      "onnx.save(m,sys.argv[1])\n";
  WriteFile(dir / "make.py", script);
  ASSERT_EQ(std::system(("/usr/bin/python3 " + Quote((dir / "make.py").string()) + " " + Quote(model.string())).c_str()), 0);
  std::string cfg = ReadFile(dir / "en_US-test-medium.onnx.json");
  cfg.replace(cfg.find("\"num_speakers\": 1"), 17, "\"num_speakers\": 5");
  WriteFile(dir / "en_US-test-medium.onnx.json", cfg);
  const Spoken r = Speak("Gear down.", {"--model", model.string(), "--output-raw", "--speaker", "4"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("piper: synthesis:"));
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(PiperProgramTest, FailuresSayWhyOnStandardErrorAndWriteNoSamples) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const fs::path json = dir / "en_US-test-medium.onnx.json";
  const std::vector<Case> cases{
      {"unknown argument", [] {}, Args({"--json-input"}), 2, "unknown argument --json-input"},
      {"no model", [] {}, {"--output-raw"}, 2, "--model is required"},
      {"wav output asked", [] {}, {"--model", model.string()}, 2, "--output-raw"},
      {"bad number", [] {}, Args({"--length_scale", "fast"}), 2, "--length_scale takes a number"},
      {"config gone", [&] { fs::remove(json); }, Args(), 1, "en_US-test-medium.onnx.json"},
      {"config without rate", [&] { WriteFile(json, R"({"espeak":{"voice":"en-us"},"phoneme_id_map":{"_":[0],"^":[1],"$":[2]}})"); },
       Args(), 1, "audio.sample_rate"},
      {"unknown espeak voice", [&] {
         std::string cfg = ReadFile(json);
         cfg.replace(cfg.find("\"en-us\""), 7, "\"xx-nope\"");
         WriteFile(json, cfg);
       }, Args(), 1, "espeak-ng has no voice \"xx-nope\""},
      {"not a model", [&] { WriteFile(model, "not onnx"); }, Args(), 1, "load voice model"},
      {"model is a pipe", [&] { fs::remove(model); ASSERT_EQ(::mkfifo(model.c_str(), 0600), 0); },
       Args(), 1, "is not a regular file"},
      {"model is a folder", [&] { fs::remove(model); fs::create_directory(model); }, Args(), 1,
       "is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();  // a fresh voice for each case
    c.prepare();
    const Spoken r = Speak("Gear down.", c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_THAT(r.err, HasSubstr(c.says));
    EXPECT_EQ(r.out, "");
  }
}

// A model with a different interface is refused by name, not run into an error of the runtime.
TEST_F(PiperProgramTest, AModelThatIsNotAPiperVoiceIsRefused) {
  const std::string cmd = "/usr/bin/python3 " +
                          Quote((ombrel::testing::SourceDir() / "tools/testmodels/make_voice.py").string()) +
                          " " + Quote((dir / "other").string());
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  fs::copy_file(dir / "other/model.onnx", model, fs::copy_options::overwrite_existing);
  const Spoken r = Speak("Gear down.", Args());
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("not those of a Piper voice"));
}

}  // namespace
}  // namespace ombrel::piper
