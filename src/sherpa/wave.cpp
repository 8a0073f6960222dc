#include "sherpa/wave.h"

#include "base/files/read_file.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace ombrel::sherpa {
namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;

uint16_t U16(std::span<const std::byte> b, size_t at) {
  return static_cast<uint16_t>(std::to_integer<uint16_t>(b[at]) |
                               (std::to_integer<uint16_t>(b[at + 1]) << 8));
}

uint32_t U32(std::span<const std::byte> b, size_t at) {
  return static_cast<uint32_t>(U16(b, at)) | (static_cast<uint32_t>(U16(b, at + 2)) << 16);
}

bool TagIs(std::span<const std::byte> b, size_t at, std::string_view tag) {
  return std::memcmp(b.data() + at, tag.data(), 4) == 0;
}

struct Format {
  uint16_t tag = 0;  // the sub-format's tag for WAVE_FORMAT_EXTENSIBLE
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t bits = 0;
};

base::Result<Format> ParseFormat(std::span<const std::byte> chunk) {
  if (chunk.size() < 16) return base::Failf("fmt chunk of {} bytes is too short", chunk.size());
  Format f{U16(chunk, 0), U16(chunk, 2), U32(chunk, 4), U16(chunk, 14)};
  if (f.tag == kFormatExtensible) {
    // The first two bytes of the sub-format GUID carry the plain format tag.
    if (chunk.size() < 40)
      return base::Failf("extensible fmt chunk of {} bytes is too short", chunk.size());
    f.tag = U16(chunk, 24);
  }
  return f;
}

std::string_view TagName(uint16_t tag) {
  switch (tag) {
    case kFormatPcm:
      return "PCM";
    case kFormatFloat:
      return "float";
    default:
      return "encoding";
  }
}

}  // namespace

base::Result<Wave> ParseWave(std::span<const std::byte> bytes) {
  if (bytes.size() < 12 || !TagIs(bytes, 0, "RIFF") || !TagIs(bytes, 8, "WAVE")) {
    return base::Failf("not a RIFF WAVE file");
  }
  std::optional<Format> format;
  std::optional<std::span<const std::byte>> data;
  size_t at = 12;
  while (at + 8 <= bytes.size() && !data) {
    uint32_t size = U32(bytes, at + 4);
    size_t body = at + 8;
    // Writers that stream often leave the data size unset or too large: take what is there.
    size_t avail = std::min<size_t>(size, bytes.size() - body);
    auto chunk = bytes.subspan(body, avail);
    if (TagIs(bytes, at, "fmt ")) {
      format = TRY(ParseFormat(chunk));
    } else if (TagIs(bytes, at, "data")) {
      if (!format) return base::Failf("data chunk before fmt chunk");
      data = chunk;
    }
    at = body + avail + (avail & 1);  // chunks are padded to an even length
  }
  if (!format) return base::Failf("no fmt chunk");
  if (!data) return base::Failf("no data chunk");

  const Format& f = *format;
  if (f.tag != kFormatPcm || f.channels != 1 || f.sample_rate != kWaveSampleRate || f.bits != 16) {
    return base::Failf(
        "unsupported WAV format: {} Hz, {} channel(s), {}-bit {} (tag {}); want {} Hz, 1 channel, "
        "16-bit PCM",
        f.sample_rate, f.channels, f.bits, TagName(f.tag), f.tag, kWaveSampleRate);
  }

  Wave wave;
  wave.samples.resize(data->size() / 2);
  for (size_t i = 0; i < wave.samples.size(); ++i) {
    wave.samples[i] = static_cast<float>(static_cast<int16_t>(U16(*data, 2 * i))) / 32768.0f;
  }
  return wave;
}

base::Result<Wave> ReadWave(const std::filesystem::path& path) {
  auto read = [&]() -> base::Result<Wave> {
    const std::string bytes = TRY(base::ReadUserFile(path, kMaxWaveBytes));
    return ParseWave(std::as_bytes(std::span(bytes.data(), bytes.size())));
  };
  auto wave = read();
  if (!wave)
    return base::Fail(base::Wrapf(std::move(wave).error(), "read WAV {:?}", path.string()));
  return wave;
}

}  // namespace ombrel::sherpa
