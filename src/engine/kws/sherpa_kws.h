// SherpaKWS: the wake-word spotter over the speech runtime's keyword spotter. It listens for
// the system wake word and the profile wake word at once and tells, for each chunk of audio,
// which of them was just spoken. Wake words are typed phrases; each becomes a phoneme keyword
// line through the model folder's English phone dictionary ("en.phone").
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/errors/error.h"
#include "engine/kws/phone_dict.h"
#include "engine/interfaces/speech_input.h"

struct SherpaOnnxKeywordSpotter;
struct SherpaOnnxOnlineStream;

namespace ombrel::kws {

// Files of the keyword model folder.
inline constexpr char kEncoderFile[] = "encoder-epoch-13-avg-2-chunk-16-left-64.onnx";
inline constexpr char kDecoderFile[] = "decoder-epoch-13-avg-2-chunk-16-left-64.onnx";
inline constexpr char kJoinerFile[] = "joiner-epoch-13-avg-2-chunk-16-left-64.onnx";
inline constexpr char kTokensFile[] = "tokens.txt";
inline constexpr char kPhoneDictFile[] = "en.phone";

inline constexpr float kDefaultThreshold = 0.25f;

// Fixed errors, compared by identity.
const base::Error& PhoneDictNotLoaded();   // "phone dictionary not loaded — cannot convert ..."
const base::Error& NoKeywordsProvided();   // "no keywords provided"
const base::Error& SpotterCreateFailed();  // "failed to create keyword spotter (invalid ...)"
const base::Error& KeywordStreamFailed();  // "failed to create keyword stream"
const base::Error& CompiledSpotterCreateFailed();  // "... with compiled file"
const base::Error& SpotterNotInitialized();  // "keyword spotter not initialized — call ..."
const base::Error& StreamCreateFailed();     // "failed to create stream"

// Threshold for a sensitivity (normally 0 to 100): 0.5 − s/100 × 0.49, at least 0.01.
float ThresholdForSensitivity(int64_t sensitivity);

class SherpaKWS final : public engine::KeywordSpotter, public engine::runtimeFaultReporter {
 public:
  explicit SherpaKWS(std::filesystem::path model_dir);
  ~SherpaKWS() override;
  SherpaKWS(const SherpaKWS&) = delete;
  SherpaKWS& operator=(const SherpaKWS&) = delete;

  // Destroys the stream and the spotter; the object may be given keywords again. Never fails.
  base::Error Close() override;
  // "system", "profile" or "" for one chunk of 16 kHz mono samples. Called from one task at a
  // time. A model that fails while running destroys the spotter at its first failure (logged
  // as "[KWS] run failed" and reported once to the runtime-fault callback): nothing more is
  // spotted until the next SetKeywords or SetCompiledKeywords.
  std::string Process(engine::SampleSpan samples) override;
  void SetOnRuntimeFault(engine::RuntimeFaultCallback cb) override;
  // Rebuilds the spotter from a keyword file. An empty path, or one whose status cannot be
  // read, changes nothing and is no error.
  base::Error SetCompiledKeywords(const std::string& path) override;
  // Stores both wake words (either may be empty) and builds the spotter for them, or keeps the
  // one built for the same words and sensitivity; a fresh stream either way. On failure the
  // spotter is left empty.
  base::Error SetKeywords(const std::string& system_wake_word,
                          const std::string& profile_wake_word) override;
  // A fresh stream for the current spotter.
  base::Error Start() override;
  // Destroys the stream. Never fails.
  base::Error Stop() override;

  // Takes effect at the next SetKeywords or SetCompiledKeywords.
  void SetSensitivity(int64_t sensitivity);

  // The keyword list that SetKeywords hands to the runtime for two wake words.
  base::Result<std::string> KeywordList(const std::string& system_wake_word,
                                        const std::string& profile_wake_word) const;
  float Threshold() const;
  bool HasSpotter() const;
  bool HasStream() const;

 private:
  void DestroyLocked();
  base::Result<std::string> KeywordListLocked(const std::string& system_wake_word,
                                              const std::string& profile_wake_word) const;
  const SherpaOnnxKeywordSpotter* CreateSpotterLocked(const std::string* keywords,
                                                      const std::string* keywords_file) const;

  const SherpaOnnxKeywordSpotter* spotter_ = nullptr;
  const SherpaOnnxOnlineStream* stream_ = nullptr;
  const std::string model_dir_;
  std::optional<PhoneDict> phone_dict_;
  std::string system_keyword_;
  std::string profile_keyword_;
  float threshold_ = kDefaultThreshold;
  // What the spotter was built from by SetKeywords; empty for none or a compiled file.
  std::string built_keywords_;
  float built_threshold_ = kDefaultThreshold;
  engine::RuntimeFaultCallback on_fault_;
  mutable std::shared_mutex mu_;
};

// A spotter for the model folder. The phone dictionary is loaded from its "en.phone"; when that
// fails the dictionary stays empty, which SetKeywords reports. The error is always none.
base::Result<std::shared_ptr<SherpaKWS>> NewSherpaKWS(const std::filesystem::path& model_dir);

}  // namespace ombrel::kws
