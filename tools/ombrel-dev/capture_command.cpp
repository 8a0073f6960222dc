// ombrel-dev capture: records from an input device through the microphone capture into a
// 16 kHz mono 16-bit WAV and prints one JSON line:
// {"device":...,"samples":N,"duration_ms":M,"rms":R,"out":...} (rms: of the whole recording).
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "engine/audio/block.h"
#include "engine/audio/device_capture.h"
#include "engine/audio/wav_header.h"
#include "ombrel-dev/cli.h"

namespace ombrel::dev {
namespace {

constexpr int kSampleRate = 16000;
constexpr double kMaxSeconds = 3600;
// How long past the requested length the device may take to deliver it.
constexpr auto kGrace = std::chrono::seconds(5);

struct Recording {
  std::mutex mu;
  std::condition_variable full;
  std::vector<int16_t> samples;
  size_t want = 0;
};

base::Error WriteWav(const std::string& path, const std::vector<int16_t>& samples) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  auto header = audio::buildWAVHeader(static_cast<uint32_t>(2 * samples.size()), kSampleRate);
  out.write(reinterpret_cast<const char*>(header.data()), header.size());
  for (int16_t s : samples) {
    auto u = static_cast<uint16_t>(s);
    const char le[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
    out.write(le, 2);
  }
  out.close();
  if (!out) return base::Error::Format("write {:?}: failed", path);
  return {};
}

base::Error Run(const std::string& device, double seconds, const std::string& out) {
  Recording rec;
  rec.want = static_cast<size_t>(std::llround(seconds * kSampleRate));
  rec.samples.reserve(rec.want);

  audio::DeviceCapture capture;
  capture.SetOnSamples([&rec](engine::SampleSpan block, double) {
    std::lock_guard lock(rec.mu);
    size_t take = std::min(block.size(), rec.want - rec.samples.size());
    rec.samples.insert(rec.samples.end(), block.begin(), block.begin() + take);
    if (rec.samples.size() == rec.want) rec.full.notify_one();
  });
  TRY(capture.Start(device));
  bool complete;
  {
    std::unique_lock lock(rec.mu);
    complete = rec.full.wait_for(lock, std::chrono::duration<double>(seconds) + kGrace,
                                 [&] { return rec.samples.size() == rec.want; });
  }
  TRY(capture.Stop());
  if (!complete) {
    return base::Error::Format("the device delivered {} of {} samples in time", rec.samples.size(),
                               rec.want);
  }
  TRY(WriteWav(out, rec.samples));
  PrintJsonLine({
      {"device", device},
      {"samples", rec.samples.size()},
      {"duration_ms", rec.samples.size() * 1000 / kSampleRate},
      {"rms", audio::BlockLevel(rec.samples)},
      {"out", out},
  });
  return {};
}

}  // namespace

int RunCapture(const Command& self, Args args) {
  static constexpr std::array<std::string_view, 3> kFlags{"device", "seconds", "out"};
  auto flags = ParseFlags(args, kFlags);
  if (!flags) return ReportUsage(self, flags.error().Message());
  auto seconds_text = flags->Get("seconds");
  auto out = flags->Get("out");
  if (!seconds_text || !out) return ReportUsage(self, "--seconds and --out are required");
  double seconds = 0;
  auto [end, ec] =
      std::from_chars(seconds_text->data(), seconds_text->data() + seconds_text->size(), seconds);
  if (ec != std::errc() || end != seconds_text->data() + seconds_text->size() ||
      !(seconds > 0 && seconds <= kMaxSeconds)) {
    return ReportUsage(self, "--seconds must be a number above 0 and at most 3600");
  }
  if (auto err = CheckOutputPath(*out)) return ReportError(self, err);
  if (auto err = Run(flags->Get("device").value_or(""), seconds, *out)) {
    return ReportError(self, err);
  }
  return kExitOk;
}

namespace {
const CommandRegistration kRegistration{
    Command{"capture", "[--device ID] --seconds N --out FILE.wav",
    "record N seconds from an input device (default: the system's) into a WAV",
    RunCapture}};
}  // namespace

}  // namespace ombrel::dev
