// Screening of an imported Piper config, and the text rules of imported voices' records.
#include "engine/tts/import/import_screening.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/tts/import/piper_import_files.h"
#include "testing/test_support.h"

namespace ombrel::tts {
namespace {

using ::testing::HasSubstr;

// The usual layout of a Piper voice's config, with one field replaced.
std::string PiperConfig(std::string_view extra = {}) {
  return std::string(R"({"audio":{"sample_rate":22050,"quality":"medium"},
  "espeak":{"voice":"en-us"},"inference":{"noise_scale":0.667,"length_scale":1},
  "phoneme_type":"espeak","phoneme_map":{},"phoneme_id_map":{"_":[0],"^":[1],"$":[2]," ":[3],"a":[14]},
  "language":{"code":"en_US","family":"en","region":"US","name_english":"English"},
  "num_symbols":256,"num_speakers":1,"speaker_id_map":{},"piper_version":"1.0.0",
  "dataset":"amy")") + std::string(extra) + "}";
}

TEST(ImportScreeningTest, TheUsualPiperLayoutPasses) {
  auto config = parseImportedPiperConfig(PiperConfig() + " \n");
  ASSERT_TRUE(config) << config.error().Message();
  EXPECT_EQ(config->sampleRate, 22050);
  EXPECT_EQ(config->dataset, "amy");
  EXPECT_EQ(config->language.code, "en-US");
  EXPECT_EQ(config->numSpeakers, 1);
}

TEST(ImportScreeningTest, RefusesUnsafeOrInconsistentConfigs) {
  struct Case {
    const char* name;
    std::string config;
    const char* error;  // the whole message
  };
  const Case cases[] = {
      {"two objects", PiperConfig() + "{}",
       "decode Piper config: multiple JSON values are not allowed"},
      {"an array", "[1]", "piper config must be a JSON object"},
      {"not UTF-8", "{\"dataset\":\"\xff\"}", "piper config must be non-empty bounded UTF-8 JSON"},
      {"empty", "", "piper config must be non-empty bounded UTF-8 JSON"},
      {"a script as dataset", PiperConfig(R"(,"dataset":"voice.py")"),
       "piper config field \"dataset\" contains an unsupported path, URL, or executable reference"},
      {"a parent reference", PiperConfig(R"(,"notes":["ok","a/../b"])"),
       "piper config field \"notes\" contains an unsupported path, URL, or executable reference"},
      {"a drive", PiperConfig(R"(,"file":"C:\\voices\\x")"),
       "piper config field \"file\" contains an unsupported path, URL, or executable reference"},
      {"a share", PiperConfig(R"(,"file":"\\\\server\\share")"),
       "piper config field \"file\" contains an unsupported path, URL, or executable reference"},
      {"an object path", PiperConfig(R"(,"file":"\\??\\C:\\x")"),
       "piper config field \"file\" contains an unsupported path, URL, or executable reference"},
      {"a POSIX absolute path", PiperConfig(R"(,"espeak":{"voice":"/etc/passwd"})"),
       "piper config field \"voice\" contains an unsupported path, URL, or executable reference"},
      {"a URL", PiperConfig(R"(,"home":"https://example.com/v")"),
       "piper config field \"home\" contains an unsupported path, URL, or executable reference"},
      {"a data URL", PiperConfig(R"(,"home":" DATA:text/plain,x")"),
       "piper config field \"home\" contains an unsupported path, URL, or executable reference"},
      {"a NUL", PiperConfig(R"(,"home":"a\u0000b")"),
       "piper config field \"home\" contains an unsupported path, URL, or executable reference"},
      {"a model path key", PiperConfig(R"(,"Model-Path":"x")"),
       "piper config contains unsupported external reference field \"Model-Path\""},
      {"a speaker named Yuri",
       PiperConfig(R"(,"num_speakers":2,"speaker_id_map":{"Anna":0,"Yuri":1})"),
       "piper config contains unsupported external reference field \"Yuri\""},
      {"nesting too deep",
       PiperConfig(",\"x\":" + std::string(65, '[') + std::string(65, ']')),
       "piper config nesting is too deep"},
      {"a sample rate as text", PiperConfig(R"(,"audio":{"sample_rate":"22050"})"),
       "decode Piper config metadata: \"sample_rate\" must be an integer"},
      {"a sample rate with a fraction", PiperConfig(R"(,"audio":{"sample_rate":22050.5})"),
       "decode Piper config metadata: \"sample_rate\" must be an integer"},
      {"sample rate 7999", PiperConfig(R"(,"audio":{"sample_rate":7999})"),
       "piper config has an invalid sample rate"},
      {"sample rate 192001", PiperConfig(R"(,"audio":{"sample_rate":192001})"),
       "piper config has an invalid sample rate"},
      {"no sample rate", R"({"language":{"code":"en"}})", "piper config has an invalid sample rate"},
      {"no language", PiperConfig(R"(,"language":{"code":"english"})"),
       "piper config is missing a valid language code"},
      {"257 speakers", PiperConfig(R"(,"num_speakers":257)"),
       "piper speaker count must be between 1 and 256"},
      {"a speaker ID above num_speakers",
       PiperConfig(R"(,"num_speakers":2,"speaker_id_map":{"a":0,"b":2})"),
       "piper speaker ID exceeds num_speakers"},
      {"a speaker ID of 256", PiperConfig(R"(,"num_speakers":0,"speaker_id_map":{"a":256})"),
       "piper config has invalid speaker metadata"},
      {"a speaker without a name", PiperConfig(R"(,"num_speakers":0,"speaker_id_map":{" \t":0})"),
       "piper config has invalid speaker metadata"},
      {"two names for one speaker", PiperConfig(R"(,"num_speakers":0,"speaker_id_map":{"a":1,"b":1})"),
       "piper config maps multiple names to one speaker ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = parseImportedPiperConfig(c.config);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().Message(), c.error);
  }
  // A syntax error after the first value is the reader's own.
  EXPECT_THAT(parseImportedPiperConfig("{} x").error().Message(), HasSubstr("decode Piper config: "));
  // Texts that only look like paths pass: a voice code, a version, a lone separator inside.
  for (std::string_view extra : {R"(,"espeak":{"voice":"en-us"})", R"(,"note":"a/b and c\\d")",
                                 R"(,"note":"1.0.0")", R"(,"phoneme_map":{"/":["a"]})"}) {
    SCOPED_TRACE(extra);
    EXPECT_TRUE(parseImportedPiperConfig(PiperConfig(extra)));
  }
}

TEST(ImportScreeningTest, SpeakerCountsAreDerivedFromTheMap) {
  struct Case {
    std::string extra;
    int64_t speakers;
  };
  const Case cases[] = {
      {R"(,"num_speakers":0,"speaker_id_map":{})", 1},
      {R"(,"num_speakers":0,"speaker_id_map":{"a":0,"b":4})", 5},
      {R"(,"num_speakers":3,"speaker_id_map":{"a":0,"b":2})", 3},
      {R"(,"num_speakers":256)", 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    auto config = parseImportedPiperConfig(PiperConfig(c.extra));
    ASSERT_TRUE(config) << config.error().Message();
    EXPECT_EQ(config->numSpeakers, c.speakers);
  }
  for (int64_t rate : {8000, 192000}) {
    EXPECT_TRUE(parseImportedPiperConfig(
        PiperConfig(",\"audio\":{\"sample_rate\":" + std::to_string(rate) + "}")));
  }
}

TEST(ImportScreeningTest, LanguageTagsAndDisplayNames) {
  const std::pair<std::string, std::string> tags[] = {
      {"EN_us", "en-US"},      {"sr_latn_rs", "sr-Latn-RS"}, {"es-419", "es-419"},
      {"de-1901X", "de-1901x"}, {" fr ", "fr"},              {"english", ""},
      {"en--US", ""},          {"-en", ""},                  {"en-", ""},
      {"e", ""},               {"en-U", ""},                 {"en-" + std::string(32, 'a'), ""},
  };
  for (const auto& [in, out] : tags) EXPECT_EQ(canonicalPiperLanguage(in), out) << in;
  EXPECT_EQ(canonicalPiperLanguage("en-us-x-aaaaaaaaaaaaaaaaaaaaaaaaaaa"), "");  // 35 bytes, bad piece
  EXPECT_EQ(canonicalPiperLanguage("abc-defgh-" + std::string(4, 'a') + "-12345678-12345"),
            "abc-defgh-Aaaa-12345678-12345");

  const std::string long_name = std::string(95, 'a') + "\u00e9" + std::string(100, 'b');
  EXPECT_EQ(cleanDisplayName(long_name, "x"), std::string(95, 'a'));  // é would pass 96 bytes
  EXPECT_EQ(cleanDisplayName(" \x01\t\x7f\xc2\x85 ", "Imported voice"), "Imported voice");
  EXPECT_EQ(cleanDisplayName("  Amy\n (US) ", "x"), "Amy (US)");
  EXPECT_EQ(cleanDisplayName("a\xff", "x"), "a\ufffd");
}

TEST(ImportScreeningTest, FilesAreReadOnlyAsBoundedRegularFiles) {
  testing::TempDir dir;
  testing::WriteFile(dir / "config.json", "{}");
  testing::WriteFile(dir / "empty.json", "");
  std::filesystem::create_symlink(dir / "config.json", dir / "link.json");
  auto bytes = readBoundedRegularFile(dir / "config.json", 10, "Piper config");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "{}");
  const std::string refused =
      "Piper model must be a non-empty regular file no larger than 536870912 bytes";
  EXPECT_EQ(openRegularFile(dir / "link.json", 536870912, "Piper model").error().Message(), refused);
  EXPECT_EQ(openRegularFile(dir / "empty.json", 536870912, "Piper model").error().Message(), refused);
  EXPECT_EQ(openRegularFile(dir.path(), 536870912, "Piper model").error().Message(), refused);
  EXPECT_EQ(readBoundedRegularFile(dir / "config.json", 1, "Piper config").error().Message(),
            "Piper config must be a non-empty regular file no larger than 1 bytes");
  EXPECT_THAT(openRegularFile(dir / "none.json", 10, "Piper config").error().Message(),
              HasSubstr("inspect Piper config: "));

  ASSERT_FALSE(writeExclusiveSynced(dir / "new.json", "abc"));
  EXPECT_EQ(testing::ReadFile(dir / "new.json"), "abc");
  EXPECT_EQ(std::filesystem::status(dir / "new.json").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_THAT(writeExclusiveSynced(dir / "new.json", "x").Message(),
              HasSubstr("create Piper import file: "));
}

}  // namespace
}  // namespace ombrel::tts
