// The check of a user's Piper voice model before it is stored and every time a stored one is
// loaded: one streaming scan of the ONNX file (sherpa/onnx_scan.h, under the imported-model
// rules) and the Piper synthesis interface of its main graph, with a speaker input exactly
// when the voice has several speakers.
#pragma once

#include <cstdint>

#include "base/errors/error.h"
#include "sherpa/onnx_scan.h"

namespace ombrel::tts {

inline constexpr int64_t kMaxImportedModelBytes = 536870912;  // 512 MiB

// Reads exactly size bytes from reader, each once. "piper model size is outside the
// supported import bounds", "invalid or unsupported Piper ONNX model: %w", "invalid Piper ONNX
// model: model graph is missing", "incompatible Piper ONNX interface: %w".
base::Error validateONNXModel(sherpa::OnnxByteSource& reader, int64_t size, bool multi_speaker);

// The interface judged from a scan's summary ("expected 3 graph inputs, found 4", ...).
base::Error validatePiperONNXInterface(const sherpa::onnxModelSummary& summary,
                                       bool multi_speaker);
// Whether the value had a name, a tensor type and a shape of this element type and rank.
bool validateONNXTensorInfo(const sherpa::onnxValueInfo& record, uint64_t element_type,
                            int64_t rank);

}  // namespace ombrel::tts
