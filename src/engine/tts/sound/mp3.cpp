#include "engine/tts/sound/mp3.h"

#include <mpg123.h>

#include <memory>

#include "engine/tts/sound/wav.h"

namespace ombrel::tts {
namespace {

base::Error DecoderError(mpg123_handle* h, int rc) {
  return base::Error::Format("mp3 decoder: {}", h ? mpg123_strerror(h) : mpg123_plain_strerror(rc));
}

}  // namespace

base::Result<StereoPCM> DecodeMP3(std::span<const uint8_t> mp3) {
  int rc = MPG123_OK;
  std::unique_ptr<mpg123_handle, decltype(&mpg123_delete)> h(mpg123_new(nullptr, &rc),
                                                              mpg123_delete);
  if (!h) return base::Fail(DecoderError(nullptr, rc));
  mpg123_param(h.get(), MPG123_FLAGS, MPG123_FORCE_STEREO | MPG123_QUIET, 0);
  mpg123_format_none(h.get());
  const long* rates = nullptr;
  size_t count = 0;
  mpg123_rates(&rates, &count);
  for (size_t i = 0; i < count; ++i) {
    mpg123_format(h.get(), rates[i], MPG123_STEREO, MPG123_ENC_SIGNED_16);
  }
  if (mpg123_open_feed(h.get()) != MPG123_OK) return base::Fail(DecoderError(h.get(), 0));
  rc = mpg123_feed(h.get(), mp3.data(), mp3.size());
  if (rc != MPG123_OK) return base::Fail(DecoderError(h.get(), rc));

  StereoPCM out;
  std::vector<uint8_t> buf(65536);
  for (;;) {
    size_t got = 0;
    rc = mpg123_read(h.get(), buf.data(), buf.size(), &got);
    out.pcm.insert(out.pcm.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(got));
    if (rc == MPG123_NEW_FORMAT) {
      long rate = 0;
      int channels = 0, encoding = 0;
      mpg123_getformat(h.get(), &rate, &channels, &encoding);
      out.sample_rate = rate;
      continue;
    }
    if (rc == MPG123_OK) continue;
    if (rc == MPG123_NEED_MORE || rc == MPG123_DONE) break;  // the whole stream was fed
    return base::Fail(DecoderError(h.get(), rc));
  }
  return out;
}

base::Result<std::vector<uint8_t>> downmixStereoS16LEToMono(std::span<const uint8_t> stereo) {
  if (stereo.size() % 4 != 0) return base::Failf("invalid stereo pcm length");
  std::vector<uint8_t> mono(stereo.size() / 2);
  for (size_t i = 0, o = 0; i < stereo.size(); i += 4, o += 2) {
    const int32_t l = static_cast<int16_t>(stereo[i] | (stereo[i + 1] << 8));
    const int32_t r = static_cast<int16_t>(stereo[i + 2] | (stereo[i + 3] << 8));
    const auto m = static_cast<uint16_t>(static_cast<int16_t>((l + r) / 2));
    mono[o] = static_cast<uint8_t>(m);
    mono[o + 1] = static_cast<uint8_t>(m >> 8);
  }
  return mono;
}

base::Result<DecodedWAV> decodeMP3ToWAV(std::span<const uint8_t> mp3) {
  StereoPCM stereo = TRY(DecodeMP3(mp3));
  if (stereo.pcm.empty()) return base::Failf("empty mp3 audio");
  if (stereo.sample_rate <= 0) return base::Failf("invalid mp3 sample rate");
  std::vector<uint8_t> mono = TRY(downmixStereoS16LEToMono(stereo.pcm));
  return DecodedWAV{EncodeWAVS16LE(std::span<const uint8_t>(mono),
                                   static_cast<uint32_t>(stereo.sample_rate)),
                    stereo.sample_rate};
}

}  // namespace ombrel::tts
