#include "sherpa/model_rules.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <ranges>
#include <string_view>

#include "base/text/trim.h"
#include "sherpa/model_file.h"
#include "sherpa/onnx_model.h"

namespace ombrel::sherpa {
namespace {

using Path = std::filesystem::path;

bool ParseCount(std::string_view s, int64_t* out) {
  s = base::TrimASCIISpace(s);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v < 0 || v > INT32_MAX) {
    return false;
  }
  *out = v;
  return true;
}

// The runtime reads these as whole numbers and ends the process when one is missing or
// negative; text it cannot read would become 0, which its loops and divisions cannot take.
base::Result<int64_t> CountMeta(const OnnxModelInfo& m, std::string_view key) {
  const std::string v = m.Meta(key);
  if (v.empty()) return base::Failf("metadata {:?} is missing", key);
  int64_t n = 0;
  if (!ParseCount(v, &n)) return base::Failf("metadata {:?} is {:?}, not a count", key, v);
  return n;
}

// A comma-separated list of whole numbers.
base::Error CountListMeta(const OnnxModelInfo& m, std::string_view key) {
  const std::string v = m.Meta(key);
  if (v.empty()) return base::Error::Format("metadata {:?} is missing", key);
  size_t items = 0;
  for (size_t at = 0; at <= v.size();) {
    size_t comma = std::min(v.find(',', at), v.size());
    std::string_view item = base::TrimASCIISpace(std::string_view(v).substr(at, comma - at));
    int64_t n = 0;
    if (!item.empty()) {
      if (!ParseCount(item, &n)) {
        return base::Error::Format("metadata {:?} is {:?}, not a list of counts", key, v);
      }
      ++items;
    }
    at = comma + 1;
  }
  if (items == 0) return base::Error::Format("metadata {:?} is an empty list", key);
  return {};
}

base::Error CountMetas(const OnnxModelInfo& m, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) TRY(CountMeta(m, k));
  return {};
}

base::Error CountListMetas(const OnnxModelInfo& m, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) TRY(CountListMeta(m, k));
  return {};
}

// An optional count: absent is fine, present must be one.
base::Error OptionalCountMeta(const OnnxModelInfo& m, std::string_view key) {
  if (m.Meta(key).empty()) return {};
  auto n = CountMeta(m, key);
  return n ? base::Error() : n.error();
}

const char* TypeName(int32_t t) {
  switch (static_cast<OnnxType>(t)) {
    case OnnxType::kFloat: return "float";
    case OnnxType::kInt32: return "int32";
    case OnnxType::kInt64: return "int64";
    default: return "another type";
  }
}

// What the runtime feeds an input or reads from an output: its element type, its rank and the
// sizes it fixes (-1: any). Only what the model declares is compared.
struct Slot {
  const char* name = nullptr;  // nullptr: any name
  OnnxType type = OnnxType::kUndefined;
  int rank = -1;
  std::vector<int64_t> sizes = {};
};

base::Error CheckSlot(const OnnxValue& v, const Slot& want, const char* role, size_t index) {
  if (want.name && v.name != want.name) {
    return base::Error::Format("{} {} is {:?}, want {:?}", role, index, v.name, want.name);
  }
  if (want.type != OnnxType::kUndefined && v.elemType != 0 &&
      v.elemType != static_cast<int32_t>(want.type)) {
    return base::Error::Format("{} {:?} holds {}, want {}", role, v.name, TypeName(v.elemType),
                               TypeName(static_cast<int32_t>(want.type)));
  }
  if (!v.dims || want.rank < 0) return {};
  if (static_cast<int>(v.dims->size()) != want.rank) {
    return base::Error::Format("{} {:?} has {} dimensions, want {}", role, v.name, v.dims->size(),
                               want.rank);
  }
  for (size_t i = 0; i < want.sizes.size() && i < v.dims->size(); ++i) {
    const int64_t have = (*v.dims)[i];
    if (want.sizes[i] >= 0 && have >= 0 && have != want.sizes[i]) {
      return base::Error::Format("{} {:?} has size {} in dimension {}, want {}", role, v.name,
                                 have, i, want.sizes[i]);
    }
  }
  return {};
}

// exact: the graph has exactly these slots; otherwise at least these, first.
base::Error CheckSlots(const std::vector<OnnxValue>& have, const std::vector<Slot>& want,
                       bool exact, const char* role) {
  if (have.size() < want.size() || (exact && have.size() != want.size())) {
    return base::Error::Format("{} {}s, want {}{}", have.size(), role, exact ? "" : "at least ",
                               want.size());
  }
  for (size_t i = 0; i < want.size(); ++i) TRY(CheckSlot(have[i], want[i], role, i));
  return {};
}

base::Error CheckGraph(const OnnxModelInfo& m, const std::vector<Slot>& inputs, bool exact_inputs,
                       const std::vector<Slot>& outputs, bool exact_outputs) {
  TRY(CheckSlots(m.inputs, inputs, exact_inputs, "input"));
  return CheckSlots(m.outputs, outputs, exact_outputs, "output");
}

// Reads a model and applies check, naming the file in every error.
template <typename F>
base::Result<OnnxModelInfo> Checked(const Path& path, F&& check) {
  OnnxModelInfo m = TRY(ReadOnnxModel(path));
  if (base::Error err = check(m)) {
    return base::Fail(base::Wrapf(err, "model file {:?}", path.string()));
  }
  return m;
}

// The encoder keys each streaming model type's loader reads.
base::Error CheckOnlineEncoderMeta(const OnnxModelInfo& m, const std::string& type) {
  if (type == "lstm") {
    return CountMetas(m, {"num_encoder_layers", "T", "decode_chunk_len", "rnn_hidden_size",
                          "d_model"});
  }
  if (type == "zipformer") {
    TRY(CountListMetas(m, {"encoder_dims", "attention_dims", "num_encoder_layers",
                           "cnn_module_kernels", "left_context_len"}));
    return CountMetas(m, {"T", "decode_chunk_len"});
  }
  if (type == "zipformer2") {
    TRY(CountListMetas(m, {"encoder_dims", "query_head_dims", "value_head_dims", "num_heads",
                           "num_encoder_layers", "cnn_module_kernels", "left_context_len"}));
    return CountMetas(m, {"T", "decode_chunk_len"});
  }
  if (type == "conformer") {
    return CountMetas(m, {"num_encoder_layers", "T", "decode_chunk_len", "left_context",
                          "encoder_dim", "pad_length", "cnn_module_kernel"});
  }
  if (type == "ebranchformer") {
    return CountMetas(m, {"decode_chunk_len", "T", "num_hidden_layers", "hidden_size",
                          "intermediate_size", "csgu_kernel_size", "merge_conv_kernel",
                          "left_context_len", "num_heads", "head_dim"});
  }
  // The runtime has no loader for it and would use a model it never made.
  if (type.empty()) return base::Error::New("metadata \"model_type\" is missing");
  return base::Error::Format("metadata \"model_type\" is {:?}, which the runtime cannot load",
                             type);
}

}  // namespace

base::Error CheckSileroVadModel(const Path& model) {
  auto m = Checked(model, [](const OnnxModelInfo& m) -> base::Error {
    const Slot samples{"input", OnnxType::kFloat, 2};
    const Slot rate{"sr", OnnxType::kInt64};
    const Slot probability{"output", OnnxType::kFloat};
    // The runtime tells the versions by the number of inputs and outputs.
    if (m.inputs.size() == 4 && m.outputs.size() == 3) {
      const Slot h{"h", OnnxType::kFloat, 3, {2, -1, 64}}, c{"c", OnnxType::kFloat, 3, {2, -1, 64}};
      return CheckGraph(m, {samples, rate, h, c}, true,
                        {probability, {"hn", OnnxType::kFloat}, {"cn", OnnxType::kFloat}}, true);
    }
    if (m.inputs.size() == 3 && m.outputs.size() == 2) {
      const Slot state{"state", OnnxType::kFloat, 3, {2, -1, 128}};
      return CheckGraph(m, {samples, state, rate}, true,
                        {probability, {"stateN", OnnxType::kFloat}}, true);
    }
    return base::Error::Format("{} inputs and {} outputs, which is no Silero model",
                               m.inputs.size(), m.outputs.size());
  });
  return m ? base::Error() : m.error();
}

base::Result<OnlineTransducerFacts> CheckOnlineTransducerModel(const Path& encoder,
                                                               const Path& decoder,
                                                               const Path& joiner) {
  OnlineTransducerFacts facts;
  TRY(Checked(encoder, [&](const OnnxModelInfo& m) -> base::Error {
    facts.modelType = m.Meta("model_type");
    TRY(CheckOnlineEncoderMeta(m, facts.modelType));
    // Features [N, T, 80] first, then the model type's states; the encoder output first.
    return CheckGraph(m, {{nullptr, OnnxType::kFloat, 3, {-1, -1, 80}}}, false,
                      {{nullptr, OnnxType::kFloat, 3}}, false);
  }));
  TRY(Checked(decoder, [&](const OnnxModelInfo& m) -> base::Error {
    facts.vocabSize = TRY(CountMeta(m, "vocab_size"));
    const int64_t context = TRY(CountMeta(m, "context_size"));
    return CheckGraph(m, {{nullptr, OnnxType::kInt64, 2, {-1, context}}}, true,
                      {{nullptr, OnnxType::kFloat}}, true);
  }));
  TRY(Checked(joiner, [&](const OnnxModelInfo& m) -> base::Error {
    return CheckGraph(m, {{nullptr, OnnxType::kFloat}, {nullptr, OnnxType::kFloat}}, true,
                      {{nullptr, OnnxType::kFloat, 2, {-1, facts.vocabSize}}}, true);
  }));
  return facts;
}

base::Result<NemoTransducerFacts> CheckNemoTransducerModel(const Path& encoder,
                                                           const Path& decoder,
                                                           const Path& joiner) {
  NemoTransducerFacts facts;
  int64_t layers = 0, hidden = 0;
  TRY(Checked(encoder, [&](const OnnxModelInfo& m) -> base::Error {
    facts.vocabSize = TRY(CountMeta(m, "vocab_size")) + 1;  // NeMo leaves the blank out
    TRY(CountMeta(m, "subsampling_factor"));
    layers = TRY(CountMeta(m, "pred_rnn_layers"));
    hidden = TRY(CountMeta(m, "pred_hidden"));
    TRY(OptionalCountMeta(m, "is_giga_am"));
    TRY(OptionalCountMeta(m, "feat_dim"));
    // Features are normalised per utterance or not at all; the runtime ends the process at the
    // first recognition on any other method.
    const std::string normalize = m.Meta("normalize_type");
    if (!normalize.empty() && normalize != "NA" && normalize != "per_feature") {
      return base::Error::Format("metadata \"normalize_type\" is {:?}, want \"per_feature\" or "
                                 "\"NA\"",
                                 normalize);
    }
    facts.tdt = m.Meta("url").find("tdt") != std::string::npos;
    return CheckGraph(m, {{nullptr, OnnxType::kFloat, 3}, {nullptr, OnnxType::kInt64, 1}}, true,
                      {{nullptr, OnnxType::kFloat, 3}, {nullptr, OnnxType::kUndefined, 1}}, false);
  }));
  TRY(Checked(decoder, [&](const OnnxModelInfo& m) -> base::Error {
    const Slot state{nullptr, OnnxType::kFloat, 3, {layers, -1, hidden}};
    return CheckGraph(m,
                      {{nullptr, OnnxType::kInt32, 2}, {nullptr, OnnxType::kInt32, 1}, state, state},
                      true, {{nullptr, OnnxType::kFloat}, {}, state, state}, false);
  }));
  TRY(Checked(joiner, [&](const OnnxModelInfo& m) -> base::Error {
    TRY(CheckGraph(m, {{nullptr, OnnxType::kFloat}, {nullptr, OnnxType::kFloat}}, true,
                   {{nullptr, OnnxType::kFloat}}, false));
    // The runtime takes the vocabulary (and a TDT model's durations) from its last dimension.
    const OnnxValue& logits = m.outputs[0];
    const int64_t last = logits.dims && !logits.dims->empty() ? logits.dims->back() : -1;
    if (last < 0) {
      return base::Error::Format("output {:?} leaves its last dimension open; the runtime needs "
                                 "the vocabulary size there",
                                 logits.name);
    }
    if (!facts.tdt && last != facts.vocabSize) {
      return base::Error::Format("output {:?} has {} logits, the encoder's vocabulary {}",
                                 logits.name, last, facts.vocabSize);
    }
    if (facts.tdt && last <= facts.vocabSize) {
      return base::Error::Format("output {:?} has {} logits, no durations beside the "
                                 "vocabulary of {}",
                                 logits.name, last, facts.vocabSize);
    }
    return {};
  }));
  return facts;
}

base::Result<WhisperFacts> CheckWhisperModel(const Path& encoder, const Path& decoder,
                                             const std::string& language) {
  WhisperFacts facts;
  TRY(Checked(encoder, [&](const OnnxModelInfo& m) -> base::Error {
    TRY(CountMetas(m, {"n_mels", "n_text_layer", "n_text_ctx", "n_text_state", "n_vocab", "sot",
                       "eot", "blank_id", "translate", "transcribe", "is_multilingual",
                       "no_timestamps", "no_speech"}));
    TRY(CountListMeta(m, "sot_sequence"));
    facts.multilingual = TRY(CountMeta(m, "is_multilingual")) != 0;
    if (facts.multilingual) {
      TRY(CountListMeta(m, "all_language_tokens"));
      const std::string codes = m.Meta("all_language_codes");
      size_t tokens = 1, at = 0;
      const std::string token_list = m.Meta("all_language_tokens");
      for (char ch : token_list) tokens += ch == ',';
      for (size_t comma; (comma = codes.find(',', at)) != std::string::npos; at = comma + 1) {
        facts.languages.emplace_back(base::TrimASCIISpace(std::string_view(codes).substr(at, comma - at)));
      }
      facts.languages.emplace_back(base::TrimASCIISpace(std::string_view(codes).substr(at)));
      if (codes.empty() || facts.languages.size() != tokens) {
        return base::Error::Format("{} language tokens but the codes {:?}", tokens, codes);
      }
      if (!language.empty() &&
          std::find(facts.languages.begin(), facts.languages.end(), language) ==
              facts.languages.end()) {
        return base::Error::Format("the model does not know the language {:?}", language);
      }
    }
    // The mel features in, the cross-attention keys and values out.
    return CheckGraph(m, {{nullptr, OnnxType::kFloat, 3}}, true,
                      {{nullptr, OnnxType::kFloat}, {nullptr, OnnxType::kFloat}}, true);
  }));
  TRY(Checked(decoder, [](const OnnxModelInfo& m) -> base::Error {
    // Tokens, the self-attention caches, the cross-attention keys and values, the offset in;
    // the logits and the updated caches (and perhaps attention weights) out.
    return CheckGraph(m, {{nullptr, OnnxType::kInt64}, {}, {}, {}, {}, {nullptr, OnnxType::kInt64}},
                      true, {{nullptr, OnnxType::kFloat}, {}, {}}, false);
  }));
  return facts;
}

namespace {

base::Error OptionalCountMetas(const OnnxModelInfo& m,
                               std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) TRY(OptionalCountMeta(m, k));
  return {};
}

// Token IDs in, samples (or features) out.
base::Error CheckSynthesisGraph(const OnnxModelInfo& m, size_t min_inputs) {
  std::vector<Slot> inputs(min_inputs);
  inputs[0] = {nullptr, OnnxType::kInt64, 2};
  return CheckGraph(m, inputs, false, {{nullptr, OnnxType::kFloat}}, false);
}

}  // namespace

base::Error CheckVitsModel(const Path& model) {
  auto m = Checked(model, [](const OnnxModelInfo& m) -> base::Error {
    TRY(CountMetas(m, {"sample_rate", "n_speakers"}));
    TRY(OptionalCountMetas(m, {"add_blank", "speaker_id", "version", "jieba", "blank_id",
                               "bos_id", "eos_id", "use_eos_bos", "pad_id", "has_g2pw"}));
    for (std::string_view key : {"language", "comment"}) {
      if (m.Meta(key).empty()) return base::Error::Format("metadata {:?} is missing", key);
    }
    if (m.Meta("comment").find("melo") != std::string::npos) {
      const std::string v = m.Meta("version");
      int64_t version = 0;
      if (v.empty() || !ParseCount(v, &version) || version < 2) {
        return base::Error::Format("a MeloTTS model of version {:?}; the runtime needs 2 or later",
                                   v);
      }
    }
    return CheckSynthesisGraph(m, 2);  // the phoneme IDs and their count
  });
  return m ? base::Error() : m.error();
}

base::Error CheckKokoroModel(const Path& model, const Path& voices) {
  int64_t speakers = 0;
  std::vector<int64_t> style;
  auto m = Checked(model, [&](const OnnxModelInfo& m) -> base::Error {
    TRY(CountMeta(m, "sample_rate"));
    speakers = TRY(CountMeta(m, "n_speakers"));
    TRY(CountMeta(m, "has_espeak"));
    TRY(OptionalCountMeta(m, "version"));
    TRY(CountListMeta(m, "style_dim"));
    for (std::string_view item : std::views::split(std::string_view(m.Meta("style_dim")), ',') |
                                     std::views::transform([](auto r) {
                                       return std::string_view(r.begin(), r.end());
                                     })) {
      int64_t n = 0;
      if (ParseCount(item, &n)) style.push_back(n);
    }
    if (style.size() != 3 || style[1] != 1) {
      return base::Error::Format("metadata \"style_dim\" is {:?}, want three sizes, the second 1",
                                 m.Meta("style_dim"));
    }
    return CheckSynthesisGraph(m, 3);  // tokens, style, speed
  });
  if (!m) return m.error();
  // The voices file holds one style of style_dim[0] x style_dim[2] floats per speaker.
  TRY(CheckModelFile(voices));
  std::error_code ec;
  const uintmax_t have = std::filesystem::file_size(voices, ec);
  const uintmax_t want = static_cast<uintmax_t>(style[0] * style[2] * speakers) * sizeof(float);
  if (ec || have != want) {
    return base::Error::Format("voices file {:?}: {} bytes, the model's {} speakers need {}",
                               voices.string(), have, speakers, want);
  }
  return {};
}

base::Error CheckMatchaModel(const Path& acoustic, const Path& vocoder) {
  auto m = Checked(acoustic, [](const OnnxModelInfo& m) -> base::Error {
    TRY(CountMetas(m, {"sample_rate", "n_speakers", "use_eos_bos", "pad_id"}));
    TRY(OptionalCountMetas(m, {"version", "jieba", "has_espeak"}));
    return CheckSynthesisGraph(m, 2);
  });
  if (!m) return m.error();
  // Mel frames in, samples (or spectra) out.
  auto v = Checked(vocoder, [](const OnnxModelInfo& m) -> base::Error {
    return CheckGraph(m, {{nullptr, OnnxType::kFloat, 3}}, false, {{nullptr, OnnxType::kFloat}},
                      false);
  });
  return v ? base::Error() : v.error();
}

}  // namespace ombrel::sherpa
