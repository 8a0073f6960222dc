// Virtual audio input: a recorded WAV file streams into the running engine in place of the
// microphone. Uploads land in a per-user folder that only this user can enter (0700, files
// 0600), and no name in it is followed as a link: the file bytes come from the UI and the
// folder must not become a way to write elsewhere.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/voiceengine/devices/service_devices.h"
#include "app/voiceengine/events/service_events.h"
#include "app/voiceengine/start/engine_start.h"
#include "base/files/read_file.h"
#include "base/text/unicode.h"
#include "engine/audio/device_capture.h"
#include "engine/audio/file_capture.h"
#include "platform/errno_error.h"
#include "platform/folders/runtime_dir.h"
#include "platform/unique_fd.h"
#include "base/files/write_all.h"

namespace ombrel::app {
namespace fs = std::filesystem;
namespace {

// The last element of the given name; "upload.wav" when none is left; ".wav" appended to any
// other ending.
std::string uploadFileName(const std::string& given) {
  const size_t cut = given.find_last_of("/\\");
  std::string name = cut == std::string::npos ? given : given.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") name = "upload.wav";
  if (!base::ToLowerSimple(name).ends_with(".wav")) name += ".wav";
  return name;
}

}  // namespace

base::Result<fs::path> ServiceDevices::virtualAudioUploadDir() {
  fs::path base = TRY(runtimeDir ? runtimeDir() : platform::PrivateRuntimeDir(shared_.env));
  return base / "ombrel-virtual-audio";
}

base::Result<std::string> ServiceDevices::UploadVirtualAudio(const std::string& content, const std::string& name) {
  if (content.empty()) return base::Failf("empty audio data");
  // The system would cut the name at a NUL and save the file under another name.
  if (name.find('\0') != std::string::npos) {
    return base::Failf("failed to save virtual audio file: invalid file name");
  }
  auto dirFail = [](base::Error err) { return base::Fail(base::Wrap(err, "failed to create virtual audio directory")); };
  auto dir = virtualAudioUploadDir();
  if (!dir) return dirFail(dir.error());
  if (::mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST) {
    return dirFail(platform::ErrnoError("mkdir " + dir->string(), errno));
  }
  platform::UniqueFd dfd(::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dfd) return dirFail(platform::ErrnoError("open " + dir->string(), errno));
  struct stat st {};
  if (::fstat(dfd.get(), &st) != 0) return dirFail(platform::ErrnoError("stat " + dir->string(), errno));
  if (st.st_uid != ::geteuid()) {
    return dirFail(base::Error::Format("{} is not owned by this user", dir->string()));
  }
  if ((st.st_mode & 0777) != 0700 && ::fchmod(dfd.get(), 0700) != 0) {
    return dirFail(platform::ErrnoError("restrict " + dir->string(), errno));
  }

  const std::string file = uploadFileName(name);
  const fs::path path = *dir / file;
  auto saveFail = [](base::Error err) { return base::Fail(base::Wrap(err, "failed to save virtual audio file")); };
  // An earlier upload of the same name is replaced; anything else under that name is refused.
  if (::fstatat(dfd.get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(st.st_mode)) {
      return saveFail(base::Error::Format("{} exists and is not a regular file", path.string()));
    }
    if (::unlinkat(dfd.get(), file.c_str(), 0) != 0) {
      return saveFail(platform::ErrnoError("remove " + path.string(), errno));
    }
  } else if (errno != ENOENT) {
    return saveFail(platform::ErrnoError("stat " + path.string(), errno));
  }
  platform::UniqueFd fd(::openat(dfd.get(), file.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return saveFail(platform::ErrnoError("open " + path.string(), errno));
  if (const int e = base::WriteAll(fd.get(), content)) {
    const base::Error err = platform::ErrnoError("write", e);
    ::unlinkat(dfd.get(), file.c_str(), 0);
    return saveFail(base::Wrap(err, path.string()));
  }
  return path.string();
}

base::Error ServiceDevices::StartVirtualAudio(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    return base::Wrap(base::Error::New(ec ? ec.message() : std::string("no such file or directory")),
                      "virtual audio file not found");
  }
  // Only a regular file is played: opening a FIFO would wait for a writer while the service
  // lock is held below (the capture opens it again the same way, so a swap cannot slip one in).
  if (!fs::is_regular_file(path, ec)) {
    return base::Wrap(base::ErrNotRegularFile(), "virtual audio file not found");
  }
  auto capture = std::make_shared<audio::FileCapture>(path);
  std::lock_guard lk(shared_.mu);
  if (!shared_.pipeline) return base::Error::New("voice engine is not running");
  TRY(shared_.pipeline->SetCaptureProvider(capture));
  std::lock_guard vk(virtualAudioMu);
  virtualAudioPath = path;
  return {};
}

base::Error ServiceDevices::StopVirtualAudio() {
  std::lock_guard lk(shared_.mu);
  if (!shared_.pipeline) return base::Error::New("voice engine is not running");
  if (!shared_.malgoCtx) return base::Error::New("audio context not initialized");
  auto mic = std::make_shared<audio::DeviceCapture>(shared_.malgoCtx);
  mic->SetGain(shared_.settingsService ? shared_.settingsService->GetSettings().Audio.InputGain : 100);
  TRY(shared_.pipeline->SetCaptureProvider(mic));
  std::lock_guard vk(virtualAudioMu);
  virtualAudioPath.clear();
  return {};
}

void ServiceDevices::SetVirtualAudioPath(const std::string& path) {
  std::lock_guard vk(virtualAudioMu);
  virtualAudioPath = path;
}

std::string ServiceDevices::GetVirtualAudioPath() {
  std::lock_guard vk(virtualAudioMu);
  return virtualAudioPath;
}

}  // namespace ombrel::app
