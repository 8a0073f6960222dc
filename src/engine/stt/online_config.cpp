#include "engine/stt/online_config.h"

#include <limits>

#include "base/errors/log.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "engine/stt/hotwords.h"
#include "engine/stt/model_check.h"
#include "sherpa/model_rules.h"

namespace ombrel::stt {
namespace {

// Beam widths past this cost time and gain nothing for command-length utterances.
constexpr int64_t kMaxActivePathsLimit = 64;

// The runtime ends the process on any other method, so the text is checked here.
std::string DecodingMethod(const EnvLookup& env) {
  const std::string raw = EnvValue(env, kEnvDecodingMethod);
  std::string value(base::TrimUnicodeSpace(raw));
  if (value.empty()) return kModifiedBeamSearch;
  if (value == kGreedySearch || value == kModifiedBeamSearch) return value;
  base::Logf("[STT] env_override_ignored name={} value={} using={}",
             base::Quote(kEnvDecodingMethod), base::Quote(raw), kModifiedBeamSearch);
  return kModifiedBeamSearch;
}

}  // namespace

OnlineRecognizerSettings readOnlineRecognizerSettings(const EnvLookup& env) {
  OnlineRecognizerSettings s;
  s.decoding_method = DecodingMethod(env);
  // Zero or fewer paths make the runtime refuse modified beam search.
  s.max_active_paths =
      static_cast<int32_t>(intEnv(env, kEnvMaxActivePaths, 4, 1, kMaxActivePathsLimit));
  s.enable_endpoint = static_cast<int32_t>(intEnv(env, kEnvEnableEndpoint, 1, 0, 1));
  constexpr float kMaxFloat = std::numeric_limits<float>::max();
  // A negative penalty is ignored by the runtime's decoders; say so rather than pass it.
  s.blank_penalty = float32Env(env, kEnvBlankPenalty, 0, 0, kMaxFloat);
  // Exact texts, no trimming: hotwords are opt-in for tuning sessions only.
  const std::string enable = EnvValue(env, kEnvEnableHotwords);
  const std::string disable = EnvValue(env, kEnvDisableHotwords);
  s.hotwords = enable == "1" && disable != "1";
  s.hotwords_score = s.hotwords ? float32Env(env, kEnvHotwordsScore, 2, 0, kMaxFloat) : 0;
  return s;
}

SherpaOnnxOnlineRecognizerConfig OnlineRecognizerConfig::Native() const {
  SherpaOnnxOnlineRecognizerConfig c{};
  c.feat_config.sample_rate = 16000;
  c.feat_config.feature_dim = 80;
  c.model_config.transducer.encoder = encoder.c_str();
  c.model_config.transducer.decoder = decoder.c_str();
  c.model_config.transducer.joiner = joiner.c_str();
  c.model_config.tokens = tokens.c_str();
  c.model_config.num_threads = 1;
  c.model_config.provider = provider.c_str();
  c.model_config.debug = 0;
  c.decoding_method = settings.decoding_method.c_str();
  c.max_active_paths = settings.max_active_paths;
  c.enable_endpoint = settings.enable_endpoint;
  c.rule1_min_trailing_silence = 2.4f;
  c.rule2_min_trailing_silence = 1.2f;
  c.rule3_min_utterance_length = 300;
  if (settings.hotwords) {
    c.hotwords_buf = hotwords_buf.c_str();
    c.hotwords_buf_size = static_cast<int32_t>(hotwords_buf.size());
    c.hotwords_score = settings.hotwords_score;
  }
  c.blank_penalty = settings.blank_penalty;
  return c;
}

OnlineRecognizerConfig newOnlineRecognizerConfig(const std::string& model_dir, bool use_gpu,
                                                 const EnvLookup& env) {
  OnlineRecognizerConfig c;
  c.encoder = model_dir + "/encoder-epoch-99-avg-1.onnx";
  c.decoder = model_dir + "/decoder-epoch-99-avg-1.onnx";
  c.joiner = model_dir + "/joiner-epoch-99-avg-1.onnx";
  c.tokens = model_dir + "/tokens.txt";
  c.provider = use_gpu ? "cuda" : "cpu";
  c.settings = readOnlineRecognizerSettings(env);
  if (c.settings.hotwords) c.hotwords_buf = BuiltinHotwordsText();
  return c;
}

base::Error CheckOnlineModelFiles(const OnlineRecognizerConfig& config) {
  sherpa::OnlineTransducerFacts model =
      TRY(sherpa::CheckOnlineTransducerModel(config.encoder, config.decoder, config.joiner));
  TokensSummary tokens = TRY(CheckTokensFile(config.tokens, TokensFormat::kTransducer));
  // Every ID the model can emit is looked up in the tokens; a missing one throws mid-decode.
  if (tokens.count < model.vocabSize) {
    return base::Error::Format("tokens file {:?}: {} tokens for a vocabulary of {}",
                               config.tokens, tokens.count, model.vocabSize);
  }
  return {};
}

}  // namespace ombrel::stt
