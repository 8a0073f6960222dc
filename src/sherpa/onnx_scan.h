// The one reader of serialised ONNX models: a streaming walk of the protocol-buffer encoding,
// message by message and field by field, that never holds the model in memory. It enters the
// messages that can carry tensors, graphs and the graph's interface, skips every other field
// after checking its encoding, and records the inputs and outputs of the model's main graph.
//
// Two sets of rules use it: a user's imported voice (bounded interface, names checked, tensor
// data outside the file refused) and the models handed to the speech runtime (metadata,
// dimensions, initializers and the consistency of tensor payloads, which the runtime would
// otherwise trip over inside its own parser).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::sherpa {

// Where the model's bytes come from, in order. Unless Skip takes them, every byte passes
// through Read exactly once, so a caller can copy and hash the model in the same pass.
class OnnxByteSource {
 public:
  virtual ~OnnxByteSource() = default;
  // Up to n bytes into buf; 0 at the end of the input.
  virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
  // Passes over up to n bytes without handing them out; returns how many. The default hands
  // every byte out through Read instead.
  virtual base::Result<uint64_t> Skip(uint64_t n) {
    (void)n;
    return 0;
  }
};

// A source over bytes in memory.
class OnnxMemorySource final : public OnnxByteSource {
 public:
  explicit OnnxMemorySource(std::string_view bytes) : rest_(bytes) {}
  base::Result<size_t> Read(char* buf, size_t n) override;
  base::Result<uint64_t> Skip(uint64_t n) override;

 private:
  std::string_view rest_;
};

struct OnnxScanRules {
  size_t maxInputs = std::numeric_limits<size_t>::max();
  size_t maxOutputs = std::numeric_limits<size_t>::max();
  // TensorProto data_location EXTERNAL or any external_data entry, anywhere in the model.
  bool refuseExternalData = false;
  // Main-graph value names of 1 to 64 bytes of UTF-8, and no value with two names, tensor
  // types or shapes.
  bool strictValues = false;
  // Also read the IR version, metadata, dimensions and initializer names; check packed
  // numbers, field numbers, sequence and optional types, and that every tensor's raw data
  // fits its shape.
  bool runtimeDetails = false;
};

// The rules for a user's imported voice.
inline constexpr OnnxScanRules kImportedModelRules{5, 2, true, true, false};
// The rules for a model the speech runtime loads.
inline constexpr OnnxScanRules kRuntimeModelRules{std::numeric_limits<size_t>::max(),
                                                  std::numeric_limits<size_t>::max(), false,
                                                  false, true};

// Messages nest at most this deep below the model.
inline constexpr int kMaxOnnxDepth = 64;

// TensorProto.DataType codes used here.
inline constexpr uint64_t kOnnxFloat = 1;
inline constexpr uint64_t kOnnxInt64 = 7;

// One input or output of the main graph.
struct onnxValueInfo {
  std::string name;
  uint64_t elementType = 0;
  int64_t rank = 0;  // dimensions in the shape
  bool nameSeen = false;
  bool tensorTypeSeen = false;
  bool shapeSeen = false;
  // With runtimeDetails: each dimension's size, -1 for a named or unknown one.
  std::vector<int64_t> dims;
};

struct onnxModelSummary {
  bool graphSeen = false;
  std::vector<onnxValueInfo> inputs;  // in order of appearance
  std::vector<onnxValueInfo> outputs;
  // With runtimeDetails.
  int64_t irVersion = 0;
  std::map<std::string, std::string> metadata;  // metadata_props
  std::set<std::string> initializers;           // names of the main graph's initializers
};

// The fixed end-of-input errors: "EOF" (a number or a skip broke off) and "unexpected EOF"
// (a field's length runs past its message).
const base::Error& OnnxEOF();
const base::Error& OnnxUnexpectedEOF();

// Reads exactly size bytes from source as one ModelProto. Errors are the scan's own
// ("ONNX contains field zero", "unsupported protobuf wire type 3", "ONNX nesting is too
// deep", ...) or the source's, unchanged.
base::Error ScanOnnxModel(OnnxByteSource& source, uint64_t size, const OnnxScanRules& rules,
                          onnxModelSummary* summary);

}  // namespace ombrel::sherpa
