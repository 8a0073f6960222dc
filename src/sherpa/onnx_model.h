// What a serialised ONNX model says of itself: its metadata and the inputs and outputs of its
// graph. Read by the streaming scan of sherpa/onnx_scan.h under the runtime's rules, which
// walks the model's messages as the runtime's parser would, so that a truncated or corrupt
// file is refused here instead of inside the runtime.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::sherpa {

// ONNX element types the speech models use (TensorProto.DataType).
enum class OnnxType : int32_t {
  kUndefined = 0,
  kFloat = 1,
  kInt32 = 6,
  kInt64 = 7,
};

// One graph input or output.
struct OnnxValue {
  std::string name;
  int32_t elemType = 0;  // OnnxType, or another ONNX type number; 0 when not a tensor
  // Its dimensions when the model declares a shape: the size, or -1 for a named or unknown one.
  std::optional<std::vector<int64_t>> dims;
};

struct OnnxModelInfo {
  int64_t irVersion = 0;
  std::map<std::string, std::string> metadata;  // the model's metadata_props
  // The graph's inputs that the caller must feed (initializers are not among them), and its
  // outputs, in the graph's order.
  std::vector<OnnxValue> inputs;
  std::vector<OnnxValue> outputs;

  // The value of a metadata key, "" when absent.
  std::string Meta(std::string_view key) const;
};

// The model described by bytes. Errors say how the encoding breaks ("unexpected EOF",
// "unsupported protobuf wire type 7"), or that the bytes hold no ONNX graph.
base::Result<OnnxModelInfo> ParseOnnxModel(std::string_view bytes);

// CheckModelFile, then ParseOnnxModel of the file's bytes. Errors read
// `model file "PATH": not an ONNX model: REASON`.
base::Result<OnnxModelInfo> ReadOnnxModel(const std::filesystem::path& path);

}  // namespace ombrel::sherpa
