#include "piper/onnx_voice.h"

#include <algorithm>
#include <cmath>

#include "piper/ort_api.h"

namespace ombrel::piper {
namespace {

const OrtApi* Api() {
  static const OrtApi* api = OrtGetApiBase()->GetApi(kOrtApiVersion);
  return api;
}

// The error a runtime call returned, released; none when the call succeeded.
base::Error Check(OrtStatus* status, const char* what) {
  if (!status) return {};
  base::Error err = base::Error::Format("{}: {}", what, Api()->GetErrorMessage(status));
  Api()->ReleaseStatus(status);
  return err;
}

struct ValueHolder {
  OrtValue* v = nullptr;
  ~ValueHolder() {
    if (v) Api()->ReleaseValue(v);
  }
};

}  // namespace

struct OnnxVoice::Handles {
  OrtEnv* env = nullptr;
  OrtSessionOptions* options = nullptr;
  OrtSession* session = nullptr;
  OrtMemoryInfo* memory = nullptr;
  ~Handles() {
    const OrtApi* api = Api();
    if (memory) api->ReleaseMemoryInfo(memory);
    if (session) api->ReleaseSession(session);
    if (options) api->ReleaseSessionOptions(options);
    if (env) api->ReleaseEnv(env);
  }
};

OnnxVoice::~OnnxVoice() = default;

base::Result<std::unique_ptr<OnnxVoice>> OnnxVoice::Load(const std::filesystem::path& model,
                                                         int threads) {
  const OrtApi* api = Api();
  if (!api) return base::Failf("the ONNX runtime does not offer API version {}", kOrtApiVersion);
  std::unique_ptr<OnnxVoice> voice(new OnnxVoice());
  voice->h_ = std::make_unique<Handles>();
  Handles& h = *voice->h_;
  // Failures come back as statuses and are said once; the runtime's own log would repeat them.
  if (auto e = Check(api->CreateEnv(kOrtLoggingLevelFatal, "piper", &h.env), "create runtime")) return base::Fail(e);
  if (auto e = Check(api->CreateSessionOptions(&h.options), "session options")) return base::Fail(e);
  if (auto e = Check(api->SetIntraOpNumThreads(h.options, std::max(1, threads)), "session threads")) return base::Fail(e);
  if (auto e = Check(api->CreateSession(h.env, model.c_str(), h.options, &h.session), "load voice model")) {
    return base::Fail(e);
  }
  if (auto e = Check(api->CreateCpuMemoryInfo(kOrtArenaAllocator, kOrtMemTypeDefault, &h.memory), "memory info")) {
    return base::Fail(e);
  }
  OrtAllocator* alloc = nullptr;
  if (auto e = Check(api->GetAllocatorWithDefaultOptions(&alloc), "allocator")) return base::Fail(e);
  auto name_of = [&](bool input, size_t i) -> base::Result<std::string> {
    char* raw = nullptr;
    OrtStatus* s = input ? api->SessionGetInputName(h.session, i, alloc, &raw)
                         : api->SessionGetOutputName(h.session, i, alloc, &raw);
    if (auto e = Check(s, "model names")) return base::Fail(e);
    std::string name(raw);
    (void)Check(api->AllocatorFree(alloc, raw), "free");
    return name;
  };
  size_t inputs = 0, outputs = 0;
  if (auto e = Check(api->SessionGetInputCount(h.session, &inputs), "model inputs")) return base::Fail(e);
  if (auto e = Check(api->SessionGetOutputCount(h.session, &outputs), "model outputs")) return base::Fail(e);
  for (size_t i = 0; i < inputs; ++i) {
    auto n = name_of(true, i);
    if (!n) return base::Fail(n.error());
    voice->inputNames_.push_back(*n);
  }
  const std::vector<std::string> single{"input", "input_lengths", "scales"};
  std::vector<std::string> sorted = voice->inputNames_;
  std::ranges::sort(sorted);
  std::vector<std::string> want = single;
  if (inputs == 4) want.push_back("sid");
  std::ranges::sort(want);
  if (sorted != want) {
    return base::Failf("the model's inputs are not those of a Piper voice (input, input_lengths, scales[, sid])");
  }
  if (outputs < 1) return base::Failf("the model has no output");
  auto out = name_of(false, 0);
  if (!out) return base::Fail(out.error());
  voice->outputName_ = *out;
  return voice;
}

base::Result<std::vector<float>> OnnxVoice::Synthesize(const std::vector<int64_t>& ids_in,
                                                       const SynthesisScales& scales,
                                                       int64_t speaker) {
  const OrtApi* api = Api();
  std::vector<int64_t> ids = ids_in;
  int64_t length = static_cast<int64_t>(ids.size());
  float scale_values[3] = {scales.noise, scales.length, scales.noiseW};
  int64_t sid = speaker;
  const int64_t ids_shape[2] = {1, length};
  const int64_t one_shape[1] = {1};
  const int64_t scales_shape[1] = {3};
  ValueHolder input, lengths, scale, speaker_value, output;
  if (auto e = Check(api->CreateTensorWithDataAsOrtValue(h_->memory, ids.data(), ids.size() * sizeof(int64_t),
                                                        ids_shape, 2, kOrtTensorInt64, &input.v), "input tensor")) {
    return base::Fail(e);
  }
  if (auto e = Check(api->CreateTensorWithDataAsOrtValue(h_->memory, &length, sizeof length, one_shape, 1,
                                                        kOrtTensorInt64, &lengths.v), "length tensor")) {
    return base::Fail(e);
  }
  if (auto e = Check(api->CreateTensorWithDataAsOrtValue(h_->memory, scale_values, sizeof scale_values,
                                                        scales_shape, 1, kOrtTensorFloat, &scale.v), "scales tensor")) {
    return base::Fail(e);
  }
  if (multiSpeaker()) {
    if (auto e = Check(api->CreateTensorWithDataAsOrtValue(h_->memory, &sid, sizeof sid, one_shape, 1,
                                                          kOrtTensorInt64, &speaker_value.v), "speaker tensor")) {
      return base::Fail(e);
    }
  }
  std::vector<const char*> names;
  std::vector<const OrtValue*> values;
  for (const std::string& n : inputNames_) {
    names.push_back(n.c_str());
    values.push_back(n == "input" ? input.v : n == "input_lengths" ? lengths.v
                     : n == "scales" ? scale.v : speaker_value.v);
  }
  const char* out_name = outputName_.c_str();
  if (auto e = Check(api->Run(h_->session, nullptr, names.data(), values.data(), names.size(),
                              &out_name, 1, &output.v), "synthesis")) {
    return base::Fail(e);
  }
  OrtTensorTypeAndShapeInfo* info = nullptr;
  if (auto e = Check(api->GetTensorTypeAndShape(output.v, &info), "output shape")) return base::Fail(e);
  int type = 0;
  size_t count = 0;
  base::Error e = Check(api->GetTensorElementType(info, &type), "output type");
  if (!e) e = Check(api->GetTensorShapeElementCount(info, &count), "output size");
  api->ReleaseTensorTypeAndShapeInfo(info);
  if (e) return base::Fail(e);
  if (type != kOrtTensorFloat) return base::Failf("the model's output is not audio samples (float)");
  void* data = nullptr;
  if (auto e2 = Check(api->GetTensorMutableData(output.v, &data), "output data")) return base::Fail(e2);
  const float* f = static_cast<const float*>(data);
  return std::vector<float>(f, f + count);
}

std::vector<int16_t> ToPCM16(const std::vector<float>& samples) {
  float peak = 0;
  for (float s : samples) {
    if (std::isfinite(s)) peak = std::max(peak, std::fabs(s));
  }
  const float gain = 32767.0f / std::max(0.01f, peak);
  std::vector<int16_t> out;
  out.reserve(samples.size());
  for (float s : samples) {
    const float v = std::isfinite(s) ? std::clamp(s * gain, -32767.0f, 32767.0f) : 0.0f;
    out.push_back(static_cast<int16_t>(std::lround(v)));
  }
  return out;
}

}  // namespace ombrel::piper
