#include "engine/kws/sherpa_kws.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <vector>

#include "base/errors/log.h"
#include "base/text/quote.h"
#include "base/files/read_file.h"
#include "engine/kws/keyword_text.h"
#include "engine/kws/keyword_tokens.h"
#include "sherpa/c_api.h"
#include "sherpa/guarded.h"
#include "sherpa/model_rules.h"

namespace ombrel::kws {
namespace {

base::Error Fixed(const char* text) { return base::Error::New(text); }

}  // namespace

const base::Error& PhoneDictNotLoaded() {
  static const base::Error e =
      Fixed("phone dictionary not loaded — cannot convert keywords to phonemes");
  return e;
}
const base::Error& NoKeywordsProvided() {
  static const base::Error e = Fixed("no keywords provided");
  return e;
}
const base::Error& SpotterCreateFailed() {
  static const base::Error e =
      Fixed("failed to create keyword spotter (invalid keyword format or missing model files)");
  return e;
}
const base::Error& KeywordStreamFailed() {
  static const base::Error e = Fixed("failed to create keyword stream");
  return e;
}
const base::Error& CompiledSpotterCreateFailed() {
  static const base::Error e = Fixed("failed to create keyword spotter with compiled file");
  return e;
}
const base::Error& SpotterNotInitialized() {
  static const base::Error e =
      Fixed("keyword spotter not initialized — call SetKeywords or SetCompiledKeywords first");
  return e;
}
const base::Error& StreamCreateFailed() {
  static const base::Error e = Fixed("failed to create stream");
  return e;
}

float ThresholdForSensitivity(int64_t sensitivity) {
  float t = 0.5f - (static_cast<float>(sensitivity) / 100.0f) * 0.49f;
  return std::max(t, 0.01f);
}

SherpaKWS::SherpaKWS(std::filesystem::path model_dir)
    : model_dir_(model_dir.string()),
      phone_dict_(LoadPhoneDict(model_dir_ + "/" + kPhoneDictFile)) {}

SherpaKWS::~SherpaKWS() { DestroyLocked(); }

base::Error SherpaKWS::Close() {
  std::unique_lock lk(mu_);
  DestroyLocked();
  return {};
}

std::string SherpaKWS::Process(engine::SampleSpan samples) {
  base::Error fault;
  const SherpaOnnxKeywordSpotter* failed = nullptr;
  {
    std::shared_lock lk(mu_);
    if (stream_ == nullptr || spotter_ == nullptr) return "";
    // Kept between blocks: a fresh block-sized buffer each time is a large allocation, which
    // makes the allocator sweep its arena's small free chunks on every block.
    thread_local std::vector<float> chunk;
    chunk.resize(samples.size());
    std::transform(samples.begin(), samples.end(), chunk.begin(),
                   [](int16_t s) { return static_cast<float>(s) / 32768.0f; });
    // The result is read after every decode, not once after the last: the runtime hands a
    // detection out once, and the next decode takes that one turn itself, so a detection made
    // in any but the last decode of a chunk would be lost. That hand-out-once rule is also why
    // one utterance fires once without resetting the stream.
    std::string keyword;
    auto ran = sherpa::Guarded([&] {
      SherpaOnnxOnlineStreamAcceptWaveform(stream_, 16000, chunk.data(),
                                           static_cast<int32_t>(chunk.size()));
      while (SherpaOnnxIsKeywordStreamReady(spotter_, stream_)) {
        SherpaOnnxDecodeKeywordStream(spotter_, stream_);
        const SherpaOnnxKeywordResult* r = SherpaOnnxGetKeywordResult(spotter_, stream_);
        if (r == nullptr) continue;
        if (keyword.empty() && r->keyword != nullptr) keyword = r->keyword;
        SherpaOnnxDestroyKeywordResult(r);
      }
      return true;
    });
    if (ran) {
      if (keyword.empty()) return "";
      return classifyDetectedKeyword(keyword, system_keyword_, profile_keyword_);
    }
    fault = base::Wrap(ran.error(), "keyword spotting failed");
    failed = spotter_;
  }
  base::Logf("[KWS] run failed dir={} err={}", base::Quote(model_dir_), base::Quote(fault.Message()));
  engine::RuntimeFaultCallback cb;
  {
    // A model that fails once fails on every block: it is released rather than run again.
    std::unique_lock lk(mu_);
    if (spotter_ != failed) return "";  // replaced or closed meanwhile
    DestroyLocked();
    cb = on_fault_;
  }
  if (cb) cb(fault);
  return "";
}

void SherpaKWS::SetOnRuntimeFault(engine::RuntimeFaultCallback cb) {
  std::unique_lock lk(mu_);
  on_fault_ = std::move(cb);
}

base::Error SherpaKWS::SetCompiledKeywords(const std::string& path) {
  if (path.empty()) return {};
  std::error_code ec;
  std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (ec || st.type() == std::filesystem::file_type::not_found) return {};
  std::unique_lock lk(mu_);
  DestroyLocked();
  // Checked first: the runtime would end the process on a token the model lacks.
  std::optional<TokenSet> tokens = LoadTokens(model_dir_ + "/" + kTokensFile);
  base::Result<std::string> text = base::ReadUserFile(path, kMaxTokensFileBytes);
  if (!tokens || !text || !KeywordsUseOnlyTokens(*text, *tokens)) {
    return CompiledSpotterCreateFailed();
  }
  spotter_ = CreateSpotterLocked(nullptr, &path);
  if (spotter_ == nullptr) return CompiledSpotterCreateFailed();
  stream_ = SherpaOnnxCreateKeywordStream(spotter_);
  return {};
}

base::Error SherpaKWS::SetKeywords(const std::string& system_wake_word,
                                   const std::string& profile_wake_word) {
  std::unique_lock lk(mu_);
  system_keyword_ = system_wake_word;
  profile_keyword_ = profile_wake_word;
  base::Result<std::string> list = KeywordListLocked(system_wake_word, profile_wake_word);
  // A profile's application sets the words the start set: a spotter built from the same list
  // and threshold is kept (its model takes tens of milliseconds to load), with a fresh stream
  // as a rebuild would give.
  const bool same = list && spotter_ != nullptr && *list == built_keywords_ && threshold_ == built_threshold_;
  if (!same) DestroyLocked();
  std::string keywords = TRY(std::move(list));
  if (same) {
    if (stream_ != nullptr) SherpaOnnxDestroyOnlineStream(stream_);
  } else {
    std::optional<TokenSet> tokens = LoadTokens(model_dir_ + "/" + kTokensFile);
    if (!tokens || !KeywordsUseOnlyTokens(keywords, *tokens)) return SpotterCreateFailed();
    spotter_ = CreateSpotterLocked(&keywords, nullptr);
    if (spotter_ == nullptr) return SpotterCreateFailed();
    built_keywords_ = std::move(keywords);
    built_threshold_ = threshold_;
  }
  stream_ = SherpaOnnxCreateKeywordStream(spotter_);
  if (stream_ == nullptr) {
    DestroyLocked();
    return KeywordStreamFailed();
  }
  return {};
}

base::Error SherpaKWS::Start() {
  std::unique_lock lk(mu_);
  if (spotter_ == nullptr) return SpotterNotInitialized();
  if (stream_ != nullptr) SherpaOnnxDestroyOnlineStream(stream_);
  stream_ = SherpaOnnxCreateKeywordStream(spotter_);
  if (stream_ == nullptr) return StreamCreateFailed();
  return {};
}

base::Error SherpaKWS::Stop() {
  std::unique_lock lk(mu_);
  if (stream_ != nullptr) SherpaOnnxDestroyOnlineStream(stream_);
  stream_ = nullptr;
  return {};
}

void SherpaKWS::SetSensitivity(int64_t sensitivity) {
  std::unique_lock lk(mu_);
  threshold_ = ThresholdForSensitivity(sensitivity);
}

base::Result<std::string> SherpaKWS::KeywordList(const std::string& system_wake_word,
                                                 const std::string& profile_wake_word) const {
  std::shared_lock lk(mu_);
  return KeywordListLocked(system_wake_word, profile_wake_word);
}

float SherpaKWS::Threshold() const {
  std::shared_lock lk(mu_);
  return threshold_;
}

bool SherpaKWS::HasSpotter() const {
  std::shared_lock lk(mu_);
  return spotter_ != nullptr;
}

bool SherpaKWS::HasStream() const {
  std::shared_lock lk(mu_);
  return stream_ != nullptr;
}

void SherpaKWS::DestroyLocked() {
  if (stream_ != nullptr) SherpaOnnxDestroyOnlineStream(stream_);
  if (spotter_ != nullptr) SherpaOnnxDestroyKeywordSpotter(spotter_);
  stream_ = nullptr;
  spotter_ = nullptr;
  built_keywords_.clear();
}

base::Result<std::string> SherpaKWS::KeywordListLocked(const std::string& system_wake_word,
                                                       const std::string& profile_wake_word) const {
  if (!phone_dict_) return base::Fail(PhoneDictNotLoaded());
  std::vector<std::string> lines;
  if (!system_wake_word.empty()) {
    base::Result<std::string> line = wordToPhonemes(*phone_dict_, system_wake_word);
    if (!line) {
      return base::Fail(base::Wrapf(std::move(line).error(), "system keyword {}",
                                    base::Quote(system_wake_word)));
    }
    lines.push_back(std::move(*line));
  }
  if (!profile_wake_word.empty()) {
    base::Result<std::string> line = wordToPhonemes(*phone_dict_, profile_wake_word);
    if (!line) {
      return base::Fail(base::Wrapf(std::move(line).error(), "profile keyword {}",
                                    base::Quote(profile_wake_word)));
    }
    lines.push_back(std::move(*line));
  }
  if (lines.empty()) return base::Fail(NoKeywordsProvided());
  std::string list = lines[0];
  for (size_t i = 1; i < lines.size(); ++i) list += "\n" + lines[i];
  return list;
}

const SherpaOnnxKeywordSpotter* SherpaKWS::CreateSpotterLocked(
    const std::string* keywords, const std::string* keywords_file) const {
  const std::string encoder = model_dir_ + "/" + kEncoderFile;
  const std::string decoder = model_dir_ + "/" + kDecoderFile;
  const std::string joiner = model_dir_ + "/" + kJoinerFile;
  const std::string tokens = model_dir_ + "/" + kTokensFile;
  // The runtime refuses a missing model file but ends the process on a damaged one.
  if (auto model = sherpa::CheckOnlineTransducerModel(encoder, decoder, joiner); !model) {
    base::Logf("[KWS] model check failed dir={} err={}", base::Quote(model_dir_),
               base::Quote(model.error().Message()));
    return nullptr;
  }
  SherpaOnnxKeywordSpotterConfig c;
  std::memset(&c, 0, sizeof c);
  c.feat_config.sample_rate = 16000;
  c.feat_config.feature_dim = 80;
  c.model_config.transducer.encoder = encoder.c_str();
  c.model_config.transducer.decoder = decoder.c_str();
  c.model_config.transducer.joiner = joiner.c_str();
  c.model_config.tokens = tokens.c_str();
  c.model_config.num_threads = 1;
  c.model_config.provider = "cpu";
  c.model_config.debug = 0;
  c.max_active_paths = 4;
  c.keywords_score = 1.0f;
  c.keywords_threshold = threshold_;
  if (keywords != nullptr) {
    c.keywords_buf = keywords->c_str();
    c.keywords_buf_size = static_cast<int32_t>(keywords->size());
  } else {
    c.keywords_file = keywords_file->c_str();
  }
  auto spotter = sherpa::Guarded([&] { return SherpaOnnxCreateKeywordSpotter(&c); });
  if (!spotter) {
    base::Logf("[KWS] create failed dir={} err={}", base::Quote(model_dir_),
               base::Quote(spotter.error().Message()));
    return nullptr;
  }
  return *spotter;
}

base::Result<std::shared_ptr<SherpaKWS>> NewSherpaKWS(const std::filesystem::path& model_dir) {
  return std::make_shared<SherpaKWS>(model_dir);
}

}  // namespace ombrel::kws
