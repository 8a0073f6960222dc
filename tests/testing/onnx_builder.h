// Hand-encoded ONNX models of a few hundred bytes: the protocol-buffer encoding written field
// by field, so a test can build exactly the structure (or the damage) it needs.
//
//   std::string model = onnx::Model(onnx::PiperGraph(/*sid=*/false));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::testing::onnx {

inline std::string Varint(uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
  return out;
}

inline std::string Tag(uint64_t field, int wire) { return Varint(field << 3 | uint64_t(wire)); }
// A varint field.
inline std::string Int(uint64_t field, uint64_t v) { return Tag(field, 0) + Varint(v); }
// A length-delimited field (a message, a text or bytes).
inline std::string Len(uint64_t field, std::string_view payload) {
  return Tag(field, 2) + Varint(payload.size()) + std::string(payload);
}

inline constexpr uint64_t kFloat = 1;
inline constexpr uint64_t kInt64 = 7;

// ValueInfoProto: name, and a tensor type with a shape of rank dimensions (none: no shape).
inline std::string Value(std::string_view name, uint64_t elem, std::optional<int> rank) {
  std::string tensor = Int(1, elem);
  if (rank) {
    std::string shape;
    for (int i = 0; i < *rank; ++i) shape += Len(1, Int(1, 1));  // dim { dim_value: 1 }
    tensor += Len(2, shape);
  }
  return Len(1, name) + Len(2, Len(1, tensor));  // name, type { tensor_type }
}

// TensorProto with float data in raw_data, or its data declared external.
inline std::string FloatTensor(std::string_view name, std::string_view raw) {
  return Int(1, raw.size() / 4) + Int(2, kFloat) + Len(8, name) + Len(9, raw);
}
inline std::string ExternalLocation() { return Int(2, kFloat) + Int(14, 1); }
inline std::string ExternalEntry() { return Int(2, kFloat) + Len(13, Len(1, "location") + Len(2, "w.bin")); }

// GraphProto with these inputs and outputs (ValueInfoProto bytes) after extra fields.
inline std::string Graph(const std::vector<std::string>& inputs,
                         const std::vector<std::string>& outputs, std::string_view extra = {}) {
  std::string g(extra);
  for (const std::string& v : inputs) g += Len(11, v);
  for (const std::string& v : outputs) g += Len(12, v);
  return g;
}

// The Piper synthesis interface, with the speaker input when sid is set, plus a small weight.
inline std::vector<std::string> PiperInputs(bool sid) {
  std::vector<std::string> in = {Value("input", kInt64, 2), Value("input_lengths", kInt64, 1),
                                 Value("scales", kFloat, 1)};
  if (sid) in.push_back(Value("sid", kInt64, 1));
  return in;
}
inline std::string PiperOutput(int rank = 3) { return Value("output", kFloat, rank); }
inline constexpr std::string_view kWeightBytes = "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW";
inline std::string PiperGraph(bool sid, std::string_view extra = {}) {
  return Graph(PiperInputs(sid), {PiperOutput()},
               Len(1, Len(4, "Conv")) + Len(5, FloatTensor("w", kWeightBytes)) + std::string(extra));
}

// ModelProto: IR version 8 and the graph.
inline std::string Model(std::string_view graph, std::string_view extra = {}) {
  return Int(1, 8) + std::string(extra) + Len(7, graph);
}

}  // namespace ombrel::testing::onnx
