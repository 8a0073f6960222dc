#include "engine/tts/import/piper_model_check.h"

#include <set>
#include <string>

namespace ombrel::tts {
namespace {

using sherpa::kOnnxFloat;
using sherpa::kOnnxInt64;

struct RequiredInput {
  const char* name;
  uint64_t elementType;
  int64_t rank;
};

constexpr RequiredInput kPiperInputs[] = {
    {"input", kOnnxInt64, 2}, {"input_lengths", kOnnxInt64, 1}, {"scales", kOnnxFloat, 1}};
constexpr RequiredInput kSpeakerInput{"sid", kOnnxInt64, 1};

}  // namespace

bool validateONNXTensorInfo(const sherpa::onnxValueInfo& record, uint64_t element_type,
                            int64_t rank) {
  return record.nameSeen && record.tensorTypeSeen && record.shapeSeen &&
         record.elementType == element_type && record.rank == rank;
}

base::Error validatePiperONNXInterface(const sherpa::onnxModelSummary& summary,
                                       bool multi_speaker) {
  const size_t expected = multi_speaker ? 4 : 3;
  if (summary.inputs.size() != expected) {
    return base::Error::Format("expected {} graph inputs, found {}", expected,
                               summary.inputs.size());
  }
  std::set<std::string> seen;
  for (const sherpa::onnxValueInfo& in : summary.inputs) {
    if (!seen.insert(in.name).second) {
      return base::Error::Format("duplicate graph input {:?}", in.name);
    }
    const RequiredInput* required = nullptr;
    for (const RequiredInput& r : kPiperInputs) {
      if (in.name == r.name) required = &r;
    }
    if (in.name == kSpeakerInput.name) {
      if (!multi_speaker) return base::Error::New("single-speaker model unexpectedly requires sid");
      required = &kSpeakerInput;
    }
    if (!required) return base::Error::Format("unsupported graph input {:?}", in.name);
    if (!validateONNXTensorInfo(in, required->elementType, required->rank)) {
      return base::Error::Format("graph input {:?} has an unsupported tensor type or rank",
                                 in.name);
    }
  }
  for (const RequiredInput& r : kPiperInputs) {
    if (!seen.contains(r.name)) return base::Error::Format("required graph input {:?} is missing", r.name);
  }
  if (multi_speaker && !seen.contains(kSpeakerInput.name)) {
    return base::Error::New("required graph input \"sid\" is missing");
  }
  if (summary.outputs.size() != 1 || summary.outputs[0].name != "output") {
    return base::Error::New("expected exactly one graph output named \"output\"");
  }
  const sherpa::onnxValueInfo& out = summary.outputs[0];
  if (!validateONNXTensorInfo(out, kOnnxFloat, 3) && !validateONNXTensorInfo(out, kOnnxFloat, 4)) {
    return base::Error::New("graph output \"output\" must be a rank-3 or rank-4 float tensor");
  }
  return {};
}

base::Error validateONNXModel(sherpa::OnnxByteSource& reader, int64_t size, bool multi_speaker) {
  if (size < 1 || size > kMaxImportedModelBytes) {
    return base::Error::New("piper model size is outside the supported import bounds");
  }
  sherpa::onnxModelSummary summary;
  TRY_WRAP(sherpa::ScanOnnxModel(reader, static_cast<uint64_t>(size),
                                 sherpa::kImportedModelRules, &summary),
           "invalid or unsupported Piper ONNX model");
  if (!summary.graphSeen) return base::Error::New("invalid Piper ONNX model: model graph is missing");
  TRY_WRAP(validatePiperONNXInterface(summary, multi_speaker), "incompatible Piper ONNX interface");
  return {};
}

}  // namespace ombrel::tts
