#include "sherpa/onnx_model.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>

#include "sherpa/model_file.h"

namespace ombrel::sherpa {
namespace {

// Graphs nest inside node attributes (branches, loop bodies); real models stay far below this.
constexpr int kMaxNesting = 32;

enum WireType : uint32_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };

struct Field {
  uint32_t number = 0;
  uint32_t wire = 0;
  uint64_t varint = 0;     // kVarint
  std::string_view bytes;  // kLengthDelimited
};

bool ReadVarint(std::string_view& in, uint64_t* out) {
  uint64_t v = 0;
  for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
    const auto b = static_cast<uint8_t>(in.front());
    in.remove_prefix(1);
    v |= uint64_t{b & 0x7fu} << shift;
    if (!(b & 0x80)) {
      *out = v;
      return true;
    }
  }
  return false;
}

// Calls visit for every field of one message, in order, after checking its encoding: the
// checks of the protocol-buffer parser, which the runtime runs before anything else.
base::Error ForEachField(std::string_view msg, const std::function<base::Error(const Field&)>& visit) {
  while (!msg.empty()) {
    uint64_t tag = 0;
    if (!ReadVarint(msg, &tag)) return base::Error::New("a field tag runs past the end");
    Field f;
    f.number = static_cast<uint32_t>(tag >> 3);
    f.wire = static_cast<uint32_t>(tag & 7);
    if (f.number == 0 || (tag >> 3) > 0x1fffffff) {
      return base::Error::Format("invalid field number {}", tag >> 3);
    }
    switch (f.wire) {
      case kVarint:
        if (!ReadVarint(msg, &f.varint)) {
          return base::Error::Format("field {} runs past the end", f.number);
        }
        break;
      case kFixed64:
      case kFixed32: {
        const size_t n = f.wire == kFixed64 ? 8 : 4;
        if (msg.size() < n) return base::Error::Format("field {} runs past the end", f.number);
        msg.remove_prefix(n);
        break;
      }
      case kLengthDelimited: {
        uint64_t len = 0;
        if (!ReadVarint(msg, &len) || len > msg.size()) {
          return base::Error::Format("field {} runs past the end", f.number);
        }
        f.bytes = msg.substr(0, static_cast<size_t>(len));
        msg.remove_prefix(static_cast<size_t>(len));
        break;
      }
      default:
        return base::Error::Format("field {} has the unusable wire type {}", f.number, f.wire);
    }
    TRY(visit(f));
  }
  return {};
}

// A repeated integer field, packed or one value per field.
base::Error CheckVarints(const Field& f) {
  if (f.wire != kLengthDelimited) return {};
  std::string_view in = f.bytes;
  while (!in.empty()) {
    uint64_t v = 0;
    if (!ReadVarint(in, &v)) {
      return base::Error::Format("packed field {} breaks off inside a number", f.number);
    }
  }
  return {};
}

void AppendVarints(const Field& f, std::vector<int64_t>* out) {
  if (f.wire == kVarint) {
    out->push_back(static_cast<int64_t>(f.varint));
    return;
  }
  std::string_view in = f.bytes;
  uint64_t v = 0;
  while (ReadVarint(in, &v)) out->push_back(static_cast<int64_t>(v));
}

// Bytes per element of the tensor types whose raw data has a fixed width; 0 for the others.
size_t ElementBytes(int64_t type) {
  switch (type) {
    case 2: case 3: case 9: return 1;              // uint8, int8, bool
    case 4: case 5: case 10: case 16: return 2;    // uint16, int16, float16, bfloat16
    case 1: case 6: case 12: return 4;             // float, int32, uint32
    case 7: case 11: case 13: return 8;            // int64, double, uint64
    default: return 0;
  }
}

base::Error ParseGraph(std::string_view msg, int depth, OnnxModelInfo* top);

base::Error ParseStringEntry(std::string_view msg, std::string* key, std::string* value) {
  return ForEachField(msg, [&](const Field& f) -> base::Error {
    if (f.wire != kLengthDelimited) return {};
    if (f.number == 1) *key = std::string(f.bytes);
    if (f.number == 2) *value = std::string(f.bytes);
    return {};
  });
}

// TensorProto: its encoding, and raw data that fits its shape.
base::Error ParseTensor(std::string_view msg) {
  std::vector<int64_t> dims;
  int64_t type = 0;
  bool external = false;
  std::optional<std::string_view> raw;
  std::string name;
  TRY(ForEachField(msg, [&](const Field& f) -> base::Error {
    switch (f.number) {
      case 1:  // dims
        TRY(CheckVarints(f));
        if (f.wire == kVarint || f.wire == kLengthDelimited) AppendVarints(f, &dims);
        return {};
      case 5: case 7: case 11:  // int32_data, int64_data, uint64_data
        return CheckVarints(f);
      case 2:
        if (f.wire == kVarint) type = static_cast<int64_t>(f.varint);
        return {};
      case 8:
        if (f.wire == kLengthDelimited) name = std::string(f.bytes);
        return {};
      case 9:
        if (f.wire == kLengthDelimited) raw = f.bytes;
        return {};
      case 13:  // external_data entries
        if (f.wire == kLengthDelimited) {
          std::string k, v;
          return ParseStringEntry(f.bytes, &k, &v);
        }
        return {};
      case 14:
        if (f.wire == kVarint) external = f.varint == 1;
        return {};
      default:
        return {};
    }
  }));
  const size_t width = ElementBytes(type);
  if (!raw || external || width == 0) return {};
  uint64_t count = 1;
  for (int64_t d : dims) {
    if (d < 0) return base::Error::Format("tensor {:?} has a negative dimension", name);
    if (d != 0 && count > UINT64_MAX / static_cast<uint64_t>(d)) {
      return base::Error::Format("tensor {:?} is too large", name);
    }
    count *= static_cast<uint64_t>(d);
  }
  if (count > UINT64_MAX / width || count * width != raw->size()) {
    return base::Error::Format("tensor {:?} holds {} bytes of data, its shape needs {}", name,
                               raw->size(), count * width);
  }
  return {};
}

// TypeProto, with the element type and shape of a tensor type.
base::Error ParseType(std::string_view msg, int depth, OnnxValue* value) {
  return ForEachField(msg, [&](const Field& f) -> base::Error {
    if (f.wire != kLengthDelimited) return {};
    if (f.number == 1) {  // tensor_type
      return ForEachField(f.bytes, [&](const Field& t) -> base::Error {
        if (t.number == 1 && t.wire == kVarint && value) value->elemType = static_cast<int32_t>(t.varint);
        if (t.number != 2 || t.wire != kLengthDelimited) return {};
        std::vector<int64_t> dims;
        TRY(ForEachField(t.bytes, [&](const Field& d) -> base::Error {
          if (d.number != 1 || d.wire != kLengthDelimited) return {};
          int64_t size = -1;
          TRY(ForEachField(d.bytes, [&](const Field& x) -> base::Error {
            if (x.number == 1 && x.wire == kVarint) size = static_cast<int64_t>(x.varint);
            return {};
          }));
          dims.push_back(size < 0 ? -1 : size);
          return {};
        }));
        if (value) value->dims = std::move(dims);
        return {};
      });
    }
    if (f.number == 4 || f.number == 9) {  // sequence_type, optional_type: one element type
      if (depth >= kMaxNesting) return base::Error::New("types nest too deep");
      return ForEachField(f.bytes, [&](const Field& e) -> base::Error {
        if (e.number == 1 && e.wire == kLengthDelimited) return ParseType(e.bytes, depth + 1, nullptr);
        return {};
      });
    }
    return {};
  });
}

base::Result<OnnxValue> ParseValueInfo(std::string_view msg, int depth) {
  OnnxValue v;
  TRY(ForEachField(msg, [&](const Field& f) -> base::Error {
    if (f.wire != kLengthDelimited) return {};
    if (f.number == 1) v.name = std::string(f.bytes);
    if (f.number == 2) return ParseType(f.bytes, depth, &v);
    return {};
  }));
  return v;
}

base::Error ParseAttribute(std::string_view msg, int depth) {
  return ForEachField(msg, [&](const Field& f) -> base::Error {
    switch (f.number) {
      case 5: case 10:  // t, tensors
        return f.wire == kLengthDelimited ? ParseTensor(f.bytes) : base::Error();
      case 6: case 11:  // g, graphs
        return f.wire == kLengthDelimited ? ParseGraph(f.bytes, depth + 1, nullptr)
                                          : base::Error();
      case 8:  // ints
        return CheckVarints(f);
      case 14:  // tp
        return f.wire == kLengthDelimited ? ParseType(f.bytes, depth, nullptr) : base::Error();
      default:
        return {};
    }
  });
}

base::Error ParseNode(std::string_view msg, int depth) {
  int attribute = 0;
  return ForEachField(msg, [&](const Field& f) -> base::Error {
    if (f.number != 5 || f.wire != kLengthDelimited) return {};
    return base::Wrapf(ParseAttribute(f.bytes, depth), "attribute {}", ++attribute);
  });
}

// GraphProto; the top-level graph also fills in the model's inputs and outputs.
base::Error ParseGraph(std::string_view msg, int depth, OnnxModelInfo* top) {
  if (depth > kMaxNesting) return base::Error::New("graphs nest too deep");
  std::vector<OnnxValue> inputs, outputs;
  std::set<std::string> initializers;
  int node = 0, tensor = 0;
  TRY(ForEachField(msg, [&](const Field& f) -> base::Error {
    if (f.wire != kLengthDelimited) return {};
    switch (f.number) {
      case 1:
        return base::Wrapf(ParseNode(f.bytes, depth), "node {}", ++node);
      case 5: {
        TRY_WRAP(ParseTensor(f.bytes), fmt::format("initializer {}", ++tensor));
        std::string name;
        (void)ForEachField(f.bytes, [&](const Field& t) -> base::Error {
          if (t.number == 8 && t.wire == kLengthDelimited) name = std::string(t.bytes);
          return {};
        });
        initializers.insert(std::move(name));
        return {};
      }
      case 11: case 12: case 13: {
        const char* what = f.number == 11 ? "input" : f.number == 12 ? "output" : "value info";
        auto v = ParseValueInfo(f.bytes, depth);
        if (!v) return base::Wrap(v.error(), what);
        if (f.number == 11) inputs.push_back(std::move(*v));
        if (f.number == 12) outputs.push_back(std::move(*v));
        return {};
      }
      default:
        return {};
    }
  }));
  if (top) {
    for (OnnxValue& v : inputs) {
      if (!initializers.contains(v.name)) top->inputs.push_back(std::move(v));
    }
    top->outputs = std::move(outputs);
  }
  return {};
}

// Maps a file read-only for the parse; a model can be hundreds of megabytes.
class MappedFile {
 public:
  ~MappedFile() {
    if (data_ && data_ != MAP_FAILED) ::munmap(data_, size_);
  }
  base::Error Map(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return base::Error::New(std::strerror(errno));
    struct stat st{};
    base::Error err;
    if (::fstat(fd, &st) != 0) {
      err = base::Error::New(std::strerror(errno));
    } else if (st.st_size > 0) {
      size_ = static_cast<size_t>(st.st_size);
      data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (data_ == MAP_FAILED) err = base::Error::New(std::strerror(errno));
    }
    ::close(fd);
    return err;
  }
  std::string_view bytes() const {
    if (!data_ || data_ == MAP_FAILED) return {};
    return {static_cast<const char*>(data_), size_};
  }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace

std::string OnnxModelInfo::Meta(std::string_view key) const {
  auto it = metadata.find(std::string(key));
  return it == metadata.end() ? std::string() : it->second;
}

base::Result<OnnxModelInfo> ParseOnnxModel(std::string_view bytes) {
  OnnxModelInfo info;
  bool graph = false;
  TRY(ForEachField(bytes, [&](const Field& f) -> base::Error {
    if (f.number == 1 && f.wire == kVarint) info.irVersion = static_cast<int64_t>(f.varint);
    if (f.wire != kLengthDelimited) return {};
    if (f.number == 7) {
      graph = true;
      info.inputs.clear();
      return base::Wrap(ParseGraph(f.bytes, 0, &info), "graph");
    }
    if (f.number == 14) {
      std::string key, value;
      TRY_WRAP(ParseStringEntry(f.bytes, &key, &value), "metadata");
      info.metadata[std::move(key)] = std::move(value);
    }
    return {};
  }));
  if (!graph) return base::Fail(base::Error::New("no graph"));
  if (info.irVersion <= 0) return base::Fail(base::Error::New("no IR version"));
  return info;
}

base::Result<OnnxModelInfo> ReadOnnxModel(const std::filesystem::path& path) {
  TRY(CheckModelFile(path));
  MappedFile file;
  if (auto err = file.Map(path)) {
    return base::Fail(base::Wrapf(err, "model file {:?}: cannot be read", path.string()));
  }
  auto info = ParseOnnxModel(file.bytes());
  if (!info) {
    return base::Fail(
        base::Wrapf(info.error(), "model file {:?}: not an ONNX model", path.string()));
  }
  return info;
}

}  // namespace ombrel::sherpa
