#include "engine/tts/sound/wav.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace ombrel::tts {
namespace {

uint16_t Get16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

uint32_t Get32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

bool Tag(std::span<const uint8_t> b, size_t at, const char* tag) {
  return std::memcmp(b.data() + at, tag, 4) == 0;
}

std::vector<uint8_t> WithHeader(uint16_t format, uint16_t bits, uint32_t sample_rate,
                                size_t data_size) {
  std::vector<uint8_t> out(kWAVHeaderSize + data_size);
  audio::writeWAVHeader(out.data(), format, 1, sample_rate, bits,
                        static_cast<uint32_t>(data_size));
  return out;
}

base::Error TooShort() { return base::Error::New("wav too short"); }
base::Error DataBeyondFile() { return base::Error::New("wav data exceeds file length"); }

base::Error UnsupportedFormat(uint16_t format, uint16_t bits) {
  return base::Error::Format("unsupported wav format {}/{}", format, bits);
}

bool Supported(uint16_t format, uint16_t bits) {
  return (format == audio::kWAVFormatPCM && bits == 16) ||
         (format == audio::kWAVFormatFloat && bits == 32);
}

}  // namespace

int64_t ClampVolume(int64_t volume) { return std::clamp<int64_t>(volume, 0, 100); }

std::vector<uint8_t> EncodeWAVS16LE(std::span<const uint8_t> samples, uint32_t sample_rate) {
  std::vector<uint8_t> out = WithHeader(audio::kWAVFormatPCM, 16, sample_rate, samples.size());
  std::copy(samples.begin(), samples.end(), out.begin() + kWAVHeaderSize);
  return out;
}

std::vector<uint8_t> EncodeWAVS16LE(std::span<const int16_t> samples, uint32_t sample_rate) {
  std::vector<uint8_t> out = WithHeader(audio::kWAVFormatPCM, 16, sample_rate, 2 * samples.size());
  uint8_t* p = out.data() + kWAVHeaderSize;
  for (int16_t s : samples) {
    const auto u = static_cast<uint16_t>(s);
    *p++ = static_cast<uint8_t>(u);
    *p++ = static_cast<uint8_t>(u >> 8);
  }
  return out;
}

std::vector<uint8_t> EncodeWAVFloat32(std::span<const float> samples, uint32_t sample_rate) {
  std::vector<uint8_t> out = WithHeader(audio::kWAVFormatFloat, 32, sample_rate, 4 * samples.size());
  uint8_t* p = out.data() + kWAVHeaderSize;
  for (float f : samples) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    for (int i = 0; i < 4; ++i) *p++ = static_cast<uint8_t>(bits >> (8 * i));
  }
  return out;
}

base::Result<SpeechWAV> ReadSpeechWAV(std::span<const uint8_t> wav) {
  if (wav.size() < kWAVHeaderSize) return base::Fail(TooShort());
  const uint32_t data_size = Get32(wav, 40);
  if (data_size > wav.size() - kWAVHeaderSize) return base::Fail(DataBeyondFile());
  SpeechWAV out;
  out.audio_format = Get16(wav, 20);
  out.channels = Get16(wav, 22);
  out.sample_rate = Get32(wav, 24);
  out.bits = Get16(wav, 34);
  if (out.channels != 1) return base::Failf("speech wav must be mono");
  if (!Supported(out.audio_format, out.bits)) {
    return base::Fail(UnsupportedFormat(out.audio_format, out.bits));
  }
  out.data = wav.subspan(kWAVHeaderSize, data_size);
  return out;
}

base::Error ValidateCanonicalWAV(std::span<const uint8_t> wav) {
  const SpeechWAV w = TRY(ReadSpeechWAV(wav));
  if (!Tag(wav, 0, "RIFF") || !Tag(wav, 8, "WAVE") || !Tag(wav, 12, "fmt ") ||
      !Tag(wav, 36, "data") || Get32(wav, 16) != 16) {
    return base::Error::New("wav header is not canonical");
  }
  const uint32_t frame = w.bits / 8;
  if (w.sample_rate == 0 || Get16(wav, 32) != frame || Get32(wav, 28) != w.sample_rate * frame) {
    return base::Error::New("wav format fields disagree");
  }
  const uint64_t data_size = w.data.size();
  if (data_size != wav.size() - kWAVHeaderSize || Get32(wav, 4) != data_size + 36 ||
      data_size % frame != 0) {
    return base::Error::New("wav sizes disagree with the file");
  }
  // Kept silence would be offered again and again as if it were speech.
  if (data_size == 0) return base::Error::New("wav holds no samples");
  return {};
}

base::Result<WAVChunks> ReadWAVChunks(std::span<const uint8_t> wav) {
  if (wav.size() < 12 || !Tag(wav, 0, "RIFF") || !Tag(wav, 8, "WAVE")) {
    return base::Failf("wav is not RIFF WAVE");
  }
  constexpr uint32_t kToTheEnd = 0xFFFFFFFF;  // what streaming encoders write
  constexpr uint16_t kExtensible = 0xFFFE;
  std::optional<std::span<const uint8_t>> fmt, data;
  for (size_t at = 12; at + 8 <= wav.size() && !(fmt && data);) {
    const uint32_t size = Get32(wav, at + 4);
    const size_t body = at + 8;
    const size_t left = wav.size() - body;
    if (Tag(wav, at, "data") && size == kToTheEnd) {
      data = wav.subspan(body);
      break;
    }
    if (size > left) return base::Failf("wav chunk exceeds file length");
    if (Tag(wav, at, "fmt ")) fmt = wav.subspan(body, size);
    if (Tag(wav, at, "data")) data = wav.subspan(body, size);
    at = body + size + (size & 1);
  }
  if (!fmt) return base::Failf("wav has no fmt chunk");
  if (!data) return base::Failf("wav has no data chunk");
  if (fmt->size() < 16) return base::Failf("wav fmt chunk too short");
  WAVChunks out;
  out.audio_format = Get16(*fmt, 0);
  out.channels = Get16(*fmt, 2);
  out.sample_rate = Get32(*fmt, 4);
  out.bits = Get16(*fmt, 14);
  if (out.audio_format == kExtensible) {
    if (fmt->size() < 26) return base::Failf("wav fmt chunk too short");
    out.audio_format = Get16(*fmt, 24);  // the sub-format GUID begins with the format code
  }
  out.data = *data;
  return out;
}

base::Error applyWAVVolume(std::span<uint8_t> wav, int64_t volume) {
  if (wav.size() < kWAVHeaderSize) return TooShort();
  volume = ClampVolume(volume);
  if (volume == 100) return {};
  const uint32_t data_size = Get32(wav, 40);
  if (data_size > wav.size() - kWAVHeaderSize) return DataBeyondFile();
  const uint16_t format = Get16(wav, 20);
  const uint16_t bits = Get16(wav, 34);
  uint8_t* data = wav.data() + kWAVHeaderSize;
  if (format == audio::kWAVFormatPCM && bits == 16) {
    const double gain = static_cast<double>(volume) / 100.0;
    for (size_t i = 0; i + 2 <= data_size; i += 2) {
      auto s = static_cast<int16_t>(static_cast<uint16_t>(data[i] | (data[i + 1] << 8)));
      const auto scaled = static_cast<uint16_t>(static_cast<int16_t>(s * gain));
      data[i] = static_cast<uint8_t>(scaled);
      data[i + 1] = static_cast<uint8_t>(scaled >> 8);
    }
    return {};
  }
  if (format == audio::kWAVFormatFloat && bits == 32) {
    const float gain = static_cast<float>(volume) / 100.0f;
    for (size_t i = 0; i + 4 <= data_size; i += 4) {
      float f;
      std::memcpy(&f, data + i, 4);  // the host is little-endian, as the file is
      f *= gain;
      std::memcpy(data + i, &f, 4);
    }
    return {};
  }
  return UnsupportedFormat(format, bits);
}

}  // namespace ombrel::tts
