#include "app/shell/gamesetup/executable_icon.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sstream>

#include "base/text/encoding.h"
#include "base/files/read_file.h"
#include "platform/desktop/pe_icon.h"
#include "platform/desktop/png_codec.h"
#include "platform/errno_error.h"

namespace ombrel::app {

namespace {

constexpr int kSize = kExecutableIconSize;
// A game's executable can be large; only its resources are read, through a mapping.
constexpr uint64_t kExecutableFileLimit = 4ull << 30;
constexpr uint64_t kDesktopEntryLimit = 1u << 20;

// The file mapped read-only: an executable may be large, and only its resources are read.
class MappedFile {
 public:
  static base::Result<MappedFile> Open(const std::string& path) {
    auto opened = base::OpenUserFile(path, kExecutableFileLimit);
    if (!opened) {
      if (base::As<base::FileSystemError>(opened.error())) return base::Fail(opened.error());
      return base::Fail(base::Wrapf(opened.error(), "{}", path));
    }
    const int fd = *opened;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      return base::Fail(platform::ErrnoError("stat " + path, errno));
    }
    MappedFile m;
    m.size_ = static_cast<size_t>(st.st_size);
    if (m.size_ > 0) {
      void* p = ::mmap(nullptr, m.size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (p == MAP_FAILED) {
        ::close(fd);
        return base::Fail(platform::ErrnoError("map " + path, errno));
      }
      m.data_ = p;
    }
    ::close(fd);
    return m;
  }
  MappedFile() = default;
  MappedFile(MappedFile&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(o.size_) {}
  ~MappedFile() {
    if (data_) ::munmap(data_, size_);
  }
  std::string_view View() const { return {static_cast<const char*>(data_), data_ ? size_ : 0}; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

// Box-filtered (shrinking) or nearest (growing) scaling to 64 × 64, premultiplied while
// averaging so transparent pixels do not darken the edges.
platform::RgbaImage Scale(const platform::RgbaImage& in) {
  platform::RgbaImage out{kSize, kSize, std::vector<uint8_t>(kSize * kSize * 4)};
  for (int y = 0; y < kSize; ++y) {
    int y0 = y * in.height / kSize, y1 = std::max(y0 + 1, (y + 1) * in.height / kSize);
    for (int x = 0; x < kSize; ++x) {
      int x0 = x * in.width / kSize, x1 = std::max(x0 + 1, (x + 1) * in.width / kSize);
      uint64_t r = 0, g = 0, b = 0, a = 0, n = 0;
      for (int sy = y0; sy < y1; ++sy) {
        for (int sx = x0; sx < x1; ++sx) {
          const uint8_t* p = &in.pixels[(static_cast<size_t>(sy) * in.width + sx) * 4];
          r += p[0] * p[3];
          g += p[1] * p[3];
          b += p[2] * p[3];
          a += p[3];
          ++n;
        }
      }
      uint8_t* o = &out.pixels[(static_cast<size_t>(y) * kSize + x) * 4];
      o[3] = static_cast<uint8_t>(a / n);
      if (a > 0) {
        o[0] = static_cast<uint8_t>(r / a);
        o[1] = static_cast<uint8_t>(g / a);
        o[2] = static_cast<uint8_t>(b / a);
      }
    }
  }
  return out;
}

std::vector<std::filesystem::path> DataDirs() {
  std::vector<std::filesystem::path> dirs;
  const char* home = std::getenv("XDG_DATA_HOME");
  if (home && *home) {
    dirs.emplace_back(home);
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    dirs.push_back(std::filesystem::path(h) / ".local/share");
  }
  std::string list = std::getenv("XDG_DATA_DIRS") ? std::getenv("XDG_DATA_DIRS") : "";
  if (list.empty()) list = "/usr/local/share:/usr/share";
  std::stringstream ss(list);
  for (std::string d; std::getline(ss, d, ':');) {
    if (!d.empty()) dirs.emplace_back(d);
  }
  return dirs;
}

// The Icon= of the desktop entry whose Exec= runs the program with this file name.
std::string DesktopIconName(const std::string& program) {
  std::error_code ec;
  for (const auto& dir : DataDirs()) {
    for (std::filesystem::directory_iterator it(dir / "applications", ec), end; !ec && it != end;
         it.increment(ec)) {
      if (it->path().extension() != ".desktop") continue;
      auto text = base::ReadUserFile(it->path(), kDesktopEntryLimit);
      if (!text) continue;
      std::istringstream in(*text);
      std::string line, exec, icon;
      while (std::getline(in, line)) {
        if (line.starts_with("Exec=") && exec.empty()) exec = line.substr(5);
        if (line.starts_with("Icon=") && icon.empty()) icon = line.substr(5);
      }
      std::string first = exec.substr(0, exec.find(' '));
      if (!icon.empty() && std::filesystem::path(first).filename() == program) return icon;
    }
  }
  return "";
}

base::Result<platform::RgbaImage> DesktopIcon(const std::string& path) {
  std::string program = std::filesystem::path(path).filename().string();
  std::string icon = DesktopIconName(program);
  if (icon.empty()) return base::Failf("no desktop entry names an icon for {}", program);
  std::vector<std::filesystem::path> candidates;
  if (std::filesystem::path(icon).is_absolute()) {
    candidates.emplace_back(icon);
  } else {
    for (const auto& dir : DataDirs()) {
      for (const char* size : {"64x64", "128x128", "48x48", "256x256", "32x32"}) {
        candidates.push_back(dir / "icons/hicolor" / size / "apps" / (icon + ".png"));
      }
      candidates.push_back(dir / "pixmaps" / (icon + ".png"));
    }
  }
  for (const auto& c : candidates) {
    auto file = MappedFile::Open(c.string());
    if (!file) continue;
    if (auto image = platform::DecodePng(file->View())) return image;
  }
  return base::Failf("no PNG icon named {}", icon);
}

}  // namespace

std::vector<uint8_t> drawExecutableIcon(const platform::RgbaImage& icon, uint8_t level) {
  platform::RgbaImage scaled = Scale(icon);
  std::vector<uint8_t> out(kSize * kSize * 4);
  for (size_t i = 0; i < static_cast<size_t>(kSize * kSize); ++i) {
    const uint8_t* p = &scaled.pixels[i * 4];
    auto blend = [&](uint8_t c) {
      return static_cast<uint8_t>((c * p[3] + level * (255 - p[3]) + 127) / 255);
    };
    out[i * 4 + 0] = blend(p[2]);
    out[i * 4 + 1] = blend(p[1]);
    out[i * 4 + 2] = blend(p[0]);
    out[i * 4 + 3] = 255;
  }
  return out;
}

ExecutableIconImage executableIconImage(const std::vector<uint8_t>& onBlack,
                                        const std::vector<uint8_t>& onWhite) {
  ExecutableIconImage out;
  out.image = {kSize, kSize, std::vector<uint8_t>(kSize * kSize * 4)};
  for (size_t i = 0; i < static_cast<size_t>(kSize * kSize); ++i) {
    int diff = 0;
    for (int c = 0; c < 3; ++c) {
      diff = std::max(diff, std::max(0, onWhite[i * 4 + c] - onBlack[i * 4 + c]));
    }
    int alpha = 255 - diff;
    auto unpremultiply = [&](int v) {
      return alpha == 0 ? 0 : std::min(255, (v * 255 + alpha / 2) / alpha);
    };
    uint8_t* o = &out.image.pixels[i * 4];
    o[0] = static_cast<uint8_t>(unpremultiply(onBlack[i * 4 + 2]));
    o[1] = static_cast<uint8_t>(unpremultiply(onBlack[i * 4 + 1]));
    o[2] = static_cast<uint8_t>(unpremultiply(onBlack[i * 4 + 0]));
    o[3] = static_cast<uint8_t>(alpha);
    out.visible = out.visible || alpha != 0;
  }
  return out;
}

base::Result<std::string> executableIconDataURL(const platform::RgbaImage& image) {
  auto png = platform::EncodePng(image);
  if (!png) return base::Fail(base::Wrap(png.error(), "encode executable icon PNG"));
  if (png->size() > kMaxExecutableIconPng) {
    return base::Failf("encoded executable icon is too large: {} bytes", png->size());
  }
  return "data:image/png;base64," + base::Base64Encode(*png);
}

base::Result<std::string> extractExecutableIcon(const std::string& path) {
  if (path.empty()) return base::Failf("executable icon path is empty");
  auto file = TRY(MappedFile::Open(path));
  base::Result<platform::RgbaImage> icon =
      file.View().starts_with("MZ") ? platform::ReadPeIcon(file.View(), kSize) : DesktopIcon(path);
  if (!icon) return base::Fail(base::Wrap(icon.error(), "read executable icon"));
  ExecutableIconImage image =
      executableIconImage(drawExecutableIcon(*icon, 0), drawExecutableIcon(*icon, 255));
  if (!image.visible) return base::Failf("executable icon contains no visible pixels");
  return executableIconDataURL(image.image);
}

}  // namespace ombrel::app
