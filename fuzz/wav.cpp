// WAV files: the speech runtime's reader (any chunk layout) and the file capture's check of the
// canonical 44-byte header, each on the same bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "engine/audio/file_capture.h"
#include "fuzz_check.h"
#include "sherpa/wave.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel;
  auto wave = sherpa::ParseWave({reinterpret_cast<const std::byte*>(data), size});
  fuzz::NoteRead(wave);
  if (wave) FUZZ_CHECK(wave->sample_rate == sherpa::kWaveSampleRate);

  // The capture opens a path: the bytes sit in a memory file reached through /proc.
  static const int fd = memfd_create("fuzz-wav", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  FUZZ_CHECK(fd >= 0 && ftruncate(fd, 0) == 0);
  FUZZ_CHECK(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
  audio::FileCapture capture(path);
  if (!capture.Start("")) (void)capture.Stop();
  return 0;
}
