#include "sherpa/onnx_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/files/read_file.h"
#include "sherpa/model_file.h"
#include "sherpa/onnx_scan.h"

namespace ombrel::sherpa {
namespace {

// Reads a model file from its descriptor; tensor payloads are passed over with lseek.
class FileSource final : public OnnxByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    for (;;) {
      const ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return base::Fail(base::Error::New(std::strerror(errno)));
    }
  }
  base::Result<uint64_t> Skip(uint64_t n) override {
    if (n > static_cast<uint64_t>(INT64_MAX)) return 0;
    if (::lseek(fd_, static_cast<off_t>(n), SEEK_CUR) < 0) return 0;  // read them instead
    return n;
  }

 private:
  int fd_;
};

base::Result<OnnxModelInfo> Describe(OnnxByteSource& source, uint64_t size) {
  onnxModelSummary summary;
  TRY(ScanOnnxModel(source, size, kRuntimeModelRules, &summary));
  if (!summary.graphSeen) return base::Fail(base::Error::New("no graph"));
  if (summary.irVersion <= 0) return base::Fail(base::Error::New("no IR version"));
  OnnxModelInfo info;
  info.irVersion = summary.irVersion;
  info.metadata = std::move(summary.metadata);
  auto convert = [](onnxValueInfo& v) {
    OnnxValue out;
    out.name = std::move(v.name);
    out.elemType = v.tensorTypeSeen ? static_cast<int32_t>(v.elementType) : 0;
    if (v.shapeSeen) out.dims = std::move(v.dims);
    return out;
  };
  // Older exporters list the weights among the graph's inputs; they are no inputs to feed.
  for (onnxValueInfo& v : summary.inputs) {
    if (!summary.initializers.contains(v.name)) info.inputs.push_back(convert(v));
  }
  for (onnxValueInfo& v : summary.outputs) info.outputs.push_back(convert(v));
  return info;
}

}  // namespace

std::string OnnxModelInfo::Meta(std::string_view key) const {
  auto it = metadata.find(std::string(key));
  return it == metadata.end() ? std::string() : it->second;
}

base::Result<OnnxModelInfo> ParseOnnxModel(std::string_view bytes) {
  OnnxMemorySource source(bytes);
  return Describe(source, bytes.size());
}

base::Result<OnnxModelInfo> ReadOnnxModel(const std::filesystem::path& path) {
  TRY(CheckModelFile(path));
  // Opened again through the one reader: the file may have been swapped since the check.
  auto opened = base::OpenUserFile(path, kModelFileLimit);
  struct stat st{};
  if (!opened || ::fstat(*opened, &st) != 0) {
    base::Error err = opened ? base::Error::New(std::strerror(errno)) : opened.error();
    if (opened) ::close(*opened);
    return base::Fail(base::Wrapf(err, "model file {:?}: cannot be read", path.string()));
  }
  const int fd = *opened;
  FileSource source(fd);
  auto info = Describe(source, static_cast<uint64_t>(st.st_size));
  ::close(fd);
  if (!info) {
    return base::Fail(
        base::Wrapf(info.error(), "model file {:?}: not an ONNX model", path.string()));
  }
  return info;
}

}  // namespace ombrel::sherpa
