#include "sherpa/onnx_scan.h"
#include "base/formats/nesting_refusal.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "base/text/unicode.h"

namespace ombrel::sherpa {
namespace {

// Message kinds of the ONNX schema that the walk enters.
enum class Kind {
  kModel,
  kGraph,
  kNode,
  kTensor,
  kValueInfo,
  kSparseTensor,
  kAttribute,
  kTrainingInfo,
  kFunction,
  kType,
  kTensorType,
  kShape,
  kDimension,
  kStringEntry,  // StringStringEntryProto (runtime details only)
  kElementType,  // TypeProto.Sequence and TypeProto.Optional (runtime details only)
};

enum Wire : uint64_t { kVarint = 0, kFixed64 = 1, kBytes = 2, kFixed32 = 5 };

constexpr size_t kBufferBytes = 64 * 1024;
constexpr uint64_t kMaxValueName = 64;
// Texts kept under the runtime rules: names, and metadata values (token tables among them).
constexpr uint64_t kMaxDetailName = 1 << 20;
constexpr uint64_t kMaxMetadataText = 16 << 20;
constexpr uint64_t kMaxFieldNumber = 0x1fffffff;

// The message kind of an entered field, or none for a field that is skipped.
std::optional<Kind> onnxChildMessage(Kind kind, uint64_t field, bool details) {
  switch (kind) {
    case Kind::kModel:
      if (field == 7) return Kind::kGraph;
      if (field == 20) return Kind::kTrainingInfo;
      if (field == 25) return Kind::kFunction;
      if (details && field == 14) return Kind::kStringEntry;
      break;
    case Kind::kGraph:
      if (field == 1) return Kind::kNode;
      if (field == 5) return Kind::kTensor;
      if (field == 11 || field == 12) return Kind::kValueInfo;
      if (field == 15) return Kind::kSparseTensor;
      break;
    case Kind::kNode:
      if (field == 5) return Kind::kAttribute;
      break;
    case Kind::kAttribute:
      if (field == 5 || field == 10) return Kind::kTensor;
      if (field == 6 || field == 11) return Kind::kGraph;
      if (field == 22 || field == 23) return Kind::kSparseTensor;
      if (details && (field == 14 || field == 15)) return Kind::kType;
      break;
    case Kind::kSparseTensor:
      if (field == 1 || field == 2) return Kind::kTensor;
      break;
    case Kind::kTrainingInfo:
      if (field == 1 || field == 2) return Kind::kGraph;
      break;
    case Kind::kFunction:
      if (field == 7) return Kind::kNode;
      if (field == 11) return Kind::kAttribute;
      if (field == 12) return Kind::kValueInfo;
      break;
    case Kind::kValueInfo:
      if (field == 2) return Kind::kType;
      break;
    case Kind::kType:
      if (field == 1) return Kind::kTensorType;
      if (details && (field == 4 || field == 9)) return Kind::kElementType;
      break;
    case Kind::kTensorType:
      if (field == 2) return Kind::kShape;
      break;
    case Kind::kShape:
      if (field == 1) return Kind::kDimension;
      break;
    case Kind::kElementType:
      if (details && field == 1) return Kind::kType;
      break;
    case Kind::kTensor:
      if (details && field == 13) return Kind::kStringEntry;
      break;
    case Kind::kDimension:
    case Kind::kStringEntry:
      break;
  }
  return std::nullopt;
}

// Bytes per element of the tensor types whose raw data has a fixed width; 0 for the others.
uint64_t ElementBytes(uint64_t type) {
  switch (type) {
    case 2: case 3: case 9: return 1;            // uint8, int8, bool
    case 4: case 5: case 10: case 16: return 2;  // uint16, int16, float16, bfloat16
    case 1: case 6: case 12: return 4;           // float, int32, uint32
    case 7: case 11: case 13: return 8;          // int64, double, uint64
    default: return 0;
  }
}

// What the runtime rules note of one TensorProto.
struct TensorFacts {
  std::string name;
  uint64_t type = 0;
  uint64_t count = 1;  // elements the dimensions call for
  bool negative = false;
  bool overflow = false;
  bool external = false;
  std::optional<uint64_t> raw;  // raw_data's length

  void AddDim(uint64_t v) {
    const auto d = static_cast<int64_t>(v);
    if (d < 0) {
      negative = true;
    } else if (d != 0 && count > UINT64_MAX / static_cast<uint64_t>(d)) {
      overflow = true;
    } else {
      count *= static_cast<uint64_t>(d);
    }
  }

  base::Error CheckPayload() const {
    const uint64_t width = ElementBytes(type);
    if (!raw || external || width == 0) return {};
    if (negative) return base::Error::Format("tensor {:?} has a negative dimension", name);
    if (overflow || count > UINT64_MAX / width) {
      return base::Error::Format("tensor {:?} is too large", name);
    }
    if (count * width != *raw) {
      return base::Error::Format("tensor {:?} holds {} bytes of data, its shape needs {}", name,
                                 *raw, count * width);
    }
    return {};
  }
};

// Where one message's findings go.
struct Target {
  onnxValueInfo* record = nullptr;  // a main-graph input or output being recorded
  bool mainGraph = false;
  std::string* tensorName = nullptr;                     // a main-graph initializer's name
  std::pair<std::string, std::string>* entry = nullptr;  // a metadata entry
};

base::Error ExternalData() { return base::Error::New("external tensor data is not allowed"); }

class Scanner {
 public:
  Scanner(OnnxByteSource& source, uint64_t size, const OnnxScanRules& rules,
          onnxModelSummary* summary)
      : source_(source), unread_(size), size_(size), rules_(rules), summary_(summary) {}

  base::Error Run() { return scanONNXMessage(size_, Kind::kModel, 0, Target{}); }

 private:
  // --- input, bounded by the enclosing message's bytes left ---

  base::Error fill() {
    if (unread_ == 0) return OnnxEOF();
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), unread_));
    const size_t got = TRY(source_.Read(buffer_.data(), want));
    if (got == 0) return OnnxEOF();  // the input is shorter than its size
    unread_ -= std::min<uint64_t>(got, unread_);
    pos_ = 0;
    end_ = std::min(got, want);
    return {};
  }

  base::Result<uint8_t> readByte(uint64_t& left) {
    if (left == 0) return base::Fail(OnnxEOF());
    if (pos_ == end_) TRY(fill());
    --left;
    return static_cast<uint8_t>(buffer_[pos_++]);
  }

  base::Result<uint64_t> readProtoVarint(uint64_t& left) {
    uint64_t v = 0;
    for (int i = 0; i < 10; ++i) {
      const uint8_t b = TRY(readByte(left));
      if (i == 9 && b > 1) break;
      v |= uint64_t{b & 0x7fu} << (7 * i);
      if (b < 0x80) return v;
    }
    return base::Failf("protobuf varint overflow");
  }

  base::Error discardProtoBytes(uint64_t n, uint64_t& left) {
    if (n > left) return OnnxEOF();
    left -= n;
    const uint64_t buffered = std::min<uint64_t>(n, end_ - pos_);
    pos_ += static_cast<size_t>(buffered);
    n -= buffered;
    if (n > 0 && unread_ > 0) {
      const uint64_t skipped = std::min(TRY(source_.Skip(std::min(n, unread_))), n);
      unread_ -= std::min(skipped, unread_);
      n -= skipped;
    }
    while (n > 0) {
      TRY(fill());
      const uint64_t take = std::min<uint64_t>(n, end_ - pos_);
      pos_ += static_cast<size_t>(take);
      n -= take;
    }
    return {};
  }

  base::Error readText(uint64_t n, std::string* out) {
    out->clear();
    out->reserve(static_cast<size_t>(n));
    while (n > 0) {
      if (pos_ == end_) TRY(fill());
      const size_t take = static_cast<size_t>(std::min<uint64_t>(n, end_ - pos_));
      out->append(buffer_.data() + pos_, take);
      pos_ += take;
      n -= take;
    }
    return {};
  }

  // A text field of n bytes; longer than cap, it is skipped and out stays as it was.
  base::Error readCappedText(uint64_t n, uint64_t cap, std::string* out) {
    if (n > cap) {
      uint64_t left = n;
      return discardProtoBytes(n, left);
    }
    return readText(n, out);
  }

  base::Error readPacked(uint64_t n, TensorFacts* dims) {
    uint64_t left = n;
    while (left > 0) {
      const uint64_t v = TRY(readProtoVarint(left));
      if (dims) dims->AddDim(v);
    }
    return {};
  }

  // --- the walk ---

  base::Error scanONNXMessage(uint64_t length, Kind kind, int depth, const Target& target) {
    if (depth > kMaxOnnxDepth) return base::RefusedNesting(base::Error::New("ONNX nesting is too deep"));
    uint64_t left = length;
    TensorFacts tensor;
    while (left > 0) {
      const uint64_t tag = TRY(readProtoVarint(left));
      if (tag < 8) return base::Error::New("ONNX contains field zero");
      const uint64_t number = tag >> 3;
      const uint64_t wire = tag & 7;
      if (rules_.runtimeDetails && number > kMaxFieldNumber) {
        return base::Error::Format("invalid field number {}", number);
      }
      switch (wire) {
        case kVarint: {
          const uint64_t value = TRY(readProtoVarint(left));
          TRY(onVarint(kind, number, value, target, tensor));
          break;
        }
        case kFixed64:
          TRY(discardProtoBytes(8, left));
          break;
        case kFixed32:
          TRY(discardProtoBytes(4, left));
          break;
        case kBytes: {
          const uint64_t len = TRY(readProtoVarint(left));
          if (len > static_cast<uint64_t>(INT64_MAX)) {
            return base::Error::New("protobuf field length exceeds supported bounds");
          }
          if (len > left) return OnnxUnexpectedEOF();
          TRY(onBytes(kind, number, len, depth, target, tensor));
          left -= len;
          break;
        }
        default:
          return base::Error::Format("unsupported protobuf wire type {}", wire);
      }
    }
    if (kind == Kind::kTensor && rules_.runtimeDetails) {
      TRY(tensor.CheckPayload());
      if (target.tensorName) *target.tensorName = tensor.name;
    }
    return {};
  }

  base::Error onVarint(Kind kind, uint64_t number, uint64_t v, const Target& target,
                       TensorFacts& tensor) {
    if (kind == Kind::kTensor && number == 14 && v == 1) {  // data_location EXTERNAL
      if (rules_.refuseExternalData) return ExternalData();
      tensor.external = true;
    }
    if (kind == Kind::kTensorType && number == 1 && target.record) {
      target.record->elementType = v;
    }
    if (!rules_.runtimeDetails) return {};
    if (kind == Kind::kModel && number == 1) summary_->irVersion = static_cast<int64_t>(v);
    if (kind == Kind::kTensor && number == 1) tensor.AddDim(v);
    if (kind == Kind::kTensor && number == 2) tensor.type = v;
    if (kind == Kind::kDimension && number == 1 && target.record && !target.record->dims.empty()) {
      const auto size = static_cast<int64_t>(v);
      target.record->dims.back() = size < 0 ? -1 : size;
    }
    return {};
  }

  // One length-delimited field of len bytes; consumes exactly those bytes or fails.
  base::Error onBytes(Kind kind, uint64_t number, uint64_t len, int depth, const Target& target,
                      TensorFacts& tensor) {
    if (kind == Kind::kTensor && number == 13 && len > 0 && rules_.refuseExternalData) {
      return ExternalData();
    }
    if (kind == Kind::kValueInfo && number == 1 && target.record) {
      return readValueName(len, *target.record);
    }
    if (rules_.runtimeDetails) {
      if (kind == Kind::kTensor) {
        if (number == 9) {
          tensor.raw = len;
          uint64_t rest = len;
          return discardProtoBytes(len, rest);
        }
        if (number == 8) return readCappedText(len, kMaxDetailName, &tensor.name);
        if (number == 1 || number == 5 || number == 7 || number == 11) {
          return readPacked(len, number == 1 ? &tensor : nullptr);
        }
      }
      if (kind == Kind::kAttribute && number == 8) return readPacked(len, nullptr);  // ints
      if (kind == Kind::kStringEntry && target.entry && (number == 1 || number == 2)) {
        std::string& out = number == 1 ? target.entry->first : target.entry->second;
        if (len > kMaxMetadataText) return base::Error::New("ONNX metadata text is too long");
        return readText(len, &out);
      }
    }
    const std::optional<Kind> child = onnxChildMessage(kind, number, rules_.runtimeDetails);
    if (!child) {
      uint64_t rest = len;
      return discardProtoBytes(len, rest);
    }
    return enter(kind, number, *child, len, depth, target);
  }

  base::Error readValueName(uint64_t len, onnxValueInfo& record) {
    if (rules_.strictValues) {
      if (record.nameSeen) return base::Error::New("ONNX value has duplicate names");
      if (len == 0 || len > kMaxValueName) return base::Error::New("ONNX value has an invalid name");
    } else if (len > kMaxDetailName) {
      return base::Error::New("ONNX value has an invalid name");
    }
    std::string name;
    TRY(readText(len, &name));
    if (rules_.strictValues && !base::IsValidUtf8(name)) {
      return base::Error::New("ONNX value name is not UTF-8");
    }
    record.name = std::move(name);
    record.nameSeen = true;
    return {};
  }

  base::Error enter(Kind kind, uint64_t number, Kind child, uint64_t len, int depth,
                    const Target& target) {
    Target next;
    if (kind == Kind::kModel && number == 7) {
      if (summary_->graphSeen) return base::Error::New("ONNX model has multiple graphs");
      summary_->graphSeen = true;
      next.mainGraph = true;
      return scanONNXMessage(len, child, depth + 1, next);
    }
    if (kind == Kind::kModel && child == Kind::kStringEntry) {
      std::pair<std::string, std::string> entry;
      next.entry = &entry;
      TRY(scanONNXMessage(len, child, depth + 1, next));
      summary_->metadata[std::move(entry.first)] = std::move(entry.second);
      return {};
    }
    if (kind == Kind::kGraph && target.mainGraph && (number == 11 || number == 12)) {
      onnxValueInfo value;
      next.record = &value;
      TRY(scanONNXMessage(len, child, depth + 1, next));
      const bool input = number == 11;
      std::vector<onnxValueInfo>& list = input ? summary_->inputs : summary_->outputs;
      if (list.size() >= (input ? rules_.maxInputs : rules_.maxOutputs)) {
        return base::Error::New(input ? "ONNX graph has too many inputs"
                                      : "ONNX graph has too many outputs");
      }
      list.push_back(std::move(value));
      return {};
    }
    if (kind == Kind::kGraph && target.mainGraph && number == 5 && rules_.runtimeDetails) {
      std::string name;
      next.tensorName = &name;
      TRY(scanONNXMessage(len, child, depth + 1, next));
      summary_->initializers.insert(std::move(name));
      return {};
    }
    onnxValueInfo* record = target.record;
    if (record) {
      const bool strict = rules_.strictValues;
      if (kind == Kind::kType && number == 1) {
        if (strict && record->tensorTypeSeen) {
          return base::Error::New("ONNX value has duplicate tensor types");
        }
        record->tensorTypeSeen = true;
      } else if (kind == Kind::kTensorType && number == 2) {
        if (strict && record->shapeSeen) return base::Error::New("ONNX tensor has duplicate shapes");
        record->shapeSeen = true;
        record->rank = 0;  // a repeated shape (runtime rules) replaces the earlier one
        record->dims.clear();
      } else if (kind == Kind::kShape && number == 1) {
        ++record->rank;
        if (rules_.runtimeDetails) record->dims.push_back(-1);
      }
    }
    next.record = child == Kind::kElementType ? nullptr : record;
    return scanONNXMessage(len, child, depth + 1, next);
  }

  OnnxByteSource& source_;
  uint64_t unread_;  // bytes of the model not yet taken from the source
  uint64_t size_;
  OnnxScanRules rules_;
  onnxModelSummary* summary_;
  std::vector<char> buffer_ = std::vector<char>(kBufferBytes);
  size_t pos_ = 0;
  size_t end_ = 0;
};

}  // namespace

base::Result<size_t> OnnxMemorySource::Read(char* buf, size_t n) {
  n = std::min(n, rest_.size());
  if (n > 0) std::memcpy(buf, rest_.data(), n);
  rest_.remove_prefix(n);
  return n;
}

base::Result<uint64_t> OnnxMemorySource::Skip(uint64_t n) {
  const size_t take = static_cast<size_t>(std::min<uint64_t>(n, rest_.size()));
  rest_.remove_prefix(take);
  return take;
}

const base::Error& OnnxEOF() {
  static const base::Error err = base::Error::New("EOF");
  return err;
}

const base::Error& OnnxUnexpectedEOF() {
  static const base::Error err = base::Error::New("unexpected EOF");
  return err;
}

base::Error ScanOnnxModel(OnnxByteSource& source, uint64_t size, const OnnxScanRules& rules,
                          onnxModelSummary* summary) {
  *summary = onnxModelSummary{};
  return Scanner(source, size, rules, summary).Run();
}

}  // namespace ombrel::sherpa
