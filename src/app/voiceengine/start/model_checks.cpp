#include "app/voiceengine/start/model_checks.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <map>
#include <memory>

#include "base/errors/log.h"
#include "base/text/quote.h"
#include "base/files/read_file.h"
#include "base/text/unicode.h"
#include "platform/errno_error.h"
#include "sherpa/model_file.h"

namespace ombrel::app {
namespace fs = std::filesystem;
namespace {

constexpr size_t kHeaderBytes = 16;
constexpr size_t kGzipBlock = 32 * 1024;
constexpr size_t kSileroBlock = 4096;
constexpr int kSileroExtraBlocks = 10;

const std::map<std::string, uint64_t, std::less<>>& minimumSizes() {
  static const std::map<std::string, uint64_t, std::less<>> table = {
      {"silero_vad.onnx", 409600},
      {"encoder-epoch-99-avg-1.onnx", 41943040},
      {"decoder-epoch-99-avg-1.onnx", 1048576},
      {"joiner-epoch-99-avg-1.onnx", 409600},
      {"tiny.en-encoder.int8.onnx", 6291456},
      {"tiny.en-decoder.int8.onnx", 41943040},
      {"small.en-encoder.int8.onnx", 52428800},
      {"small.en-decoder.int8.onnx", 125829120},
      {"encoder.int8.onnx", 314572800},
      {"decoder.int8.onnx", 3145728},
      {"joiner.int8.onnx", 819200},
      {"encoder-epoch-13-avg-2-chunk-16-left-64.onnx", 5242880},
      {"decoder-epoch-13-avg-2-chunk-16-left-64.onnx", 307200},
      {"joiner-epoch-13-avg-2-chunk-16-left-64.onnx", 153600},
  };
  return table;
}

std::string P(const fs::path& p) { return p.string(); }

// The metadata read of a path: its stat, or the error as the system words it.
base::Result<struct stat> statPath(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Fail(platform::ErrnoError("stat " + P(path), errno));
  return st;
}

struct fileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using filePtr = std::unique_ptr<std::FILE, fileCloser>;

// Through the one reader, so that a FIFO named as a model fails instead of blocking.
base::Result<filePtr> openForRead(const fs::path& path) {
  auto fd = base::OpenUserFile(path, sherpa::kModelFileLimit);
  if (!fd) {
    if (const auto* fs = base::As<base::FileSystemError>(fd.error())) {
      return base::Fail(platform::ErrnoError(fs->op() + " " + P(path), fs->code()));
    }
    return base::Fail(fd.error());
  }
  std::FILE* f = ::fdopen(*fd, "rb");
  if (!f) {
    const int err = errno;
    ::close(*fd);
    return base::Fail(platform::ErrnoError("open " + P(path), err));
  }
  return filePtr(f);
}

// Whether path lies lexically below root (links are not followed, so a model root made of
// links to the test fixtures counts as that root).
bool below(const fs::path& path, const fs::path& root) {
  if (root.empty()) return false;
  std::error_code ec;
  const fs::path p = fs::absolute(path, ec).lexically_normal();
  if (ec) return false;
  const fs::path r = fs::absolute(root, ec).lexically_normal();
  if (ec) return false;
  auto pi = p.begin();
  for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
    if (ri->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *ri) return false;
  }
  return true;
}

// A stream that ends before its trailer.
const base::Error& unexpectedEOF() {
  static const base::Error err = base::Error::New("unexpected EOF");
  return err;
}

bool protobufTag(unsigned char b) { return b == 0x08 || b == 0x0A; }

// Inflates a gzip stream from f, block by block.
class gzipReader {
 public:
  explicit gzipReader(std::FILE* f) : f_(f) {}
  ~gzipReader() {
    if (started_) inflateEnd(&zs_);
  }
  gzipReader(const gzipReader&) = delete;
  gzipReader& operator=(const gzipReader&) = delete;

  // Reads the gzip header, as a reader is made; an error means the data is no gzip stream.
  base::Error start() {
    if (inflateInit2(&zs_, 16 + MAX_WBITS) != Z_OK) return base::Error::New("cannot start inflater");
    started_ = true;
    inflateGetHeader(&zs_, &header_);
    size_t got = 0;
    return fill(nullptr, 0, &got);
  }
  // Up to n bytes into out; fewer only at the end of the stream.
  base::Error read(unsigned char* out, size_t n, size_t* got) { return fill(out, n, got); }
  bool ended() const { return ended_; }

 private:
  // n == 0: runs until the header is known.
  base::Error fill(unsigned char* out, size_t n, size_t* got) {
    unsigned char none = 0;
    *got = 0;
    for (;;) {
      if (ended_ || (n > 0 && *got == n) || (n == 0 && header_.done != 0)) return {};
      if (zs_.avail_in == 0 && !inputEnded_) {
        const size_t r = std::fread(in_.data(), 1, in_.size(), f_);
        if (r == 0 && std::ferror(f_)) return platform::ErrnoError("read", errno);
        if (r == 0) inputEnded_ = true;
        zs_.next_in = in_.data();
        zs_.avail_in = static_cast<uInt>(r);
      }
      zs_.next_out = n > 0 ? out + *got : &none;
      zs_.avail_out = static_cast<uInt>(n - *got);
      const int rc = inflate(&zs_, Z_NO_FLUSH);
      *got = n - zs_.avail_out;
      if (rc == Z_STREAM_END) {
        ended_ = true;
        return {};
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) return base::Error::New(zs_.msg ? zs_.msg : "invalid data");
      if (rc == Z_BUF_ERROR && inputEnded_ && zs_.avail_in == 0) return unexpectedEOF();
    }
  }

  std::FILE* f_;
  z_stream zs_{};
  gz_header header_{};
  bool started_ = false;
  bool inputEnded_ = false;
  bool ended_ = false;
  std::array<unsigned char, 16384> in_{};
};

}  // namespace

modelCheckOptions modelCheckOptionsFromEnv(const platform::EnvLookup& env) {
  modelCheckOptions opts;
  if (!env) return opts;
  if (auto v = env(kTestModelRootEnv); v && !base::TrimUnicodeSpace(*v).empty()) {
    const fs::path root = std::string(base::TrimUnicodeSpace(*v));
    std::error_code ec;
    if (fs::is_regular_file(root / kTestModelRootMarker, ec)) {
      opts.sizeExemptRoot = root;
    } else {
      base::Logf("[Models] test model root ignored: no {} in {}", kTestModelRootMarker, base::Quote(root.string()));
    }
  }
  return opts;
}

uint64_t minimumONNXSize(std::string_view baseName) {
  const auto& table = minimumSizes();
  auto it = table.find(baseName);
  return it == table.end() ? kDefaultMinimumONNXBytes : it->second;
}

base::Error ensureNonEmptyFile(const fs::path& path) {
  auto st = TRY(statPath(path));
  if (S_ISDIR(st.st_mode)) return base::Error::Format("{} is a directory", P(path));
  if (st.st_size == 0) return base::Error::Format("{} is empty", P(path));
  return {};
}

base::Error ensureValidONNXFile(const fs::path& path, const modelCheckOptions& opts) {
  auto st = TRY(statPath(path));
  if (S_ISDIR(st.st_mode)) return base::Error::Format("{} is a directory", P(path));
  auto opened = openForRead(path);
  if (!opened) return base::Wrapf(opened.error(), "cannot open {}", P(path));
  std::FILE* f = opened->get();
  std::array<unsigned char, kHeaderBytes> header{};
  const size_t n = std::fread(header.data(), 1, header.size(), f);
  if (std::ferror(f)) {
    return base::Wrapf(platform::ErrnoError("read " + P(path), errno), "cannot read header from {}", P(path));
  }
  if (n < 2) {
    return base::Wrapf(base::Error::Format("{} bytes read, at least 2 needed", n),
                       "cannot read header from {}", P(path));
  }
  if (header[0] == 0x1F && header[1] == 0x8B) return validateGzipONNX(f, path);
  const uint64_t minimum = minimumONNXSize(path.filename().string());
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size < minimum && !below(path, opts.sizeExemptRoot)) {
    return base::Error::Format(
        "{} is too small ({} bytes, minimum {}) \u2014 likely corrupt or incomplete download", P(path),
        size, minimum);
  }
  if (!protobufTag(header[0])) {
    return base::Error::Format("{} does not appear to be a valid ONNX protobuf (invalid header: 0x{:02x})",
                               P(path), header[0]);
  }
  return {};
}

base::Error validateGzipONNX(std::FILE* f, const fs::path& path) {
  if (std::fseek(f, 0, SEEK_SET) != 0) {
    return base::Wrapf(platform::ErrnoError("seek " + P(path), errno), "cannot seek in {}", P(path));
  }
  gzipReader gz(f);
  if (base::Error err = gz.start()) return base::Wrapf(err, "{} is not valid gzip", P(path));
  std::array<unsigned char, kGzipBlock> block{};
  size_t first = 0;
  while (first < kHeaderBytes && !gz.ended()) {
    size_t got = 0;
    base::Error err = gz.read(block.data() + first, kHeaderBytes - first, &got);
    first += got;
    if (base::Is(err, unexpectedEOF())) break;  // an early end is judged by what arrived
    if (err) return base::Wrapf(err, "cannot decompress {}", P(path));
  }
  if (first < 2) return base::Error::Format("{} decompresses to empty content", P(path));
  if (!protobufTag(block[0])) {
    return base::Error::Format("{} decompressed content is not valid ONNX protobuf (header: 0x{:02x})",
                               P(path), block[0]);
  }
  uint64_t count = first;
  while (count < kDefaultMinimumONNXBytes && !gz.ended()) {
    size_t got = 0;
    if (base::Error err = gz.read(block.data(), block.size(), &got)) {
      return base::Wrapf(err, "error reading decompressed {}", P(path));
    }
    count += got;
  }
  if (count < kDefaultMinimumONNXBytes) {
    return base::Error::Format("{} decompresses to {} bytes (minimum {}) - likely corrupt", P(path), count,
                               kDefaultMinimumONNXBytes);
  }
  return {};
}

base::Error ensureValidModelFile(const fs::path& path, const modelCheckOptions& opts) {
  if (path.string().ends_with(".onnx")) return ensureValidONNXFile(path, opts);
  return ensureNonEmptyFile(path);
}

base::Error validateSileroVADModel(const fs::path& path, const modelCheckOptions& opts) {
  if (base::Error err = ensureValidONNXFile(path, opts)) return base::Wrap(err, "VAD model validation failed");
  auto opened = openForRead(path);
  if (!opened) return base::Wrap(opened.error(), "cannot open VAD model");
  std::FILE* f = opened->get();
  static constexpr std::string_view kSignatures[] = {"input", "output", "sr"};
  auto holdsSignature = [](std::string_view block) {
    for (std::string_view s : kSignatures) {
      if (block.find(s) != std::string_view::npos) return true;
    }
    return false;
  };
  std::array<char, kSileroBlock> block{};
  size_t n = std::fread(block.data(), 1, block.size(), f);
  if (std::ferror(f)) return base::Wrap(platform::ErrnoError("read " + P(path), errno), "cannot read VAD model content");
  bool found = holdsSignature(std::string_view(block.data(), n));
  for (int i = 0; !found && n == block.size() && i < kSileroExtraBlocks; ++i) {
    n = std::fread(block.data(), 1, block.size(), f);
    if (n == 0 || std::ferror(f)) break;
    found = holdsSignature(std::string_view(block.data(), n));
  }
  if (!found) {
    return base::Error::Format("{} does not appear to be a Silero VAD model (no expected signatures found)",
                               P(path));
  }
  return {};
}

base::Error ensureRequiredFiles(const fs::path& folder, const std::vector<std::string>& names,
                                std::string_view kind, const modelCheckOptions& opts) {
  for (const std::string& name : names) {
    const fs::path path = folder / name;
    const size_t sep = name.find_last_of("/\\");
    const size_t dot = name.rfind('.');
    const bool hasExt = dot != std::string::npos && (sep == std::string::npos || dot > sep);
    const std::string ext = hasExt ? name.substr(dot) : std::string();
    if (ext == ".onnx") {
      if (base::Error err = ensureValidONNXFile(path, opts)) {
        const std::string text =
            fmt::format("{} model corrupt or missing: {} \u2014 {}", kind, name, err.Message());
        return base::WrapWithMessage(std::move(err), text);
      }
    } else if (ensureNonEmptyFile(path)) {
      return base::Error::Format("{} model file missing or invalid: {}", kind, name);
    }
  }
  return {};
}

bool dirExists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace ombrel::app
