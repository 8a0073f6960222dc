// Starting a downloaded release installer only once it is proved, while held against change,
// to be exactly the expected release: size, SHA-256, the maker's signature, the installer role
// and the product version. The bytes are held in a sealed in-memory copy taken when the file is
// locked: the checks read that copy and the system starts that copy, so nothing written to the
// file afterwards can run. The start is elevated (directly when already root, else through
// pkexec) and its caller stays its parent until it knows how the start went.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/errors/error.h"
#include "platform/unique_fd.h"
#include "update/release/signature_policy.h"

namespace ombrel::update {

// The file's bytes at the time of locking, sealed against any change.
struct ExecutableLaunchLock {
  std::string path;          // the file as named by the caller
  platform::UniqueFd sealed; // the sealed copy
  std::string view;          // a path through which the sealed copy reads ("/proc/self/fd/N")
  // The detached signature beside the file ("<path>.sig"), sealed with it; none when absent.
  platform::UniqueFd sealed_signature;
  std::string signature_view;
};

// sealed_name names the copy, as /proc shows it (at most 249 bytes).
base::Result<ExecutableLaunchLock> lockExecutableForLaunch(const std::string& path,
                                                           std::string_view sealed_name = "ombrel-installer");

base::Error validateSupportedInstallerFile(const std::string& path);
base::Error validateDownloadedInstallerPlatform(const std::string& path, std::string_view version,
                                                const ReleaseSignaturePolicy& policy = BuildReleaseSignaturePolicy());
// Every check, in order, on the locked copy; messages name the downloaded file.
base::Error validateDownloadedInstaller(const ExecutableLaunchLock& lock, std::string_view version,
                                        std::string_view checksum, int64_t size,
                                        const ReleaseSignaturePolicy& policy = BuildReleaseSignaturePolicy());

// Where the started installer finds its sealed image.
inline constexpr int kInstallerImageFd = 3;

// The installer started elevated as a child of this process (through pkexec unless already
// root), which reaps it: pkexec serves only a caller that stays its parent.
struct ElevatedInstaller {
  pid_t pid = -1;
  bool prompted = false;  // through the elevation prompt
};
// The sealed copy with no arguments in the installer's folder; standard error goes to
// stderr_fd when one is given. An exec failure is reported.
base::Result<ElevatedInstaller> startElevatedInstaller(const ExecutableLaunchLock& lock, int stderr_fd = -1);
// Why a start ended before the installer took over: the prompt declined (pkexec's 126) or
// refused (its 127), or the installer's own failure.
base::Error elevatedInstallerEnded(const ElevatedInstaller& installer, int wait_status);
// Whether the elevation has become the installer (authorised, started, and in a session of
// its own, out of its starter's terminal).
bool elevatedInstallerRunning(const ElevatedInstaller& installer);
// Waits until the started process ends (the reason) or took_over answers true (success; the
// process is left to run).
base::Error watchElevatedInstaller(const ElevatedInstaller& installer, const std::function<bool()>& took_over,
                                   std::chrono::milliseconds poll = std::chrono::milliseconds(50));
// Starts the sealed copy and waits until it runs as the installer, or how the prompt ended.
base::Error launchDirectInstaller(const ExecutableLaunchLock& lock);

using InstallerStarter = std::function<base::Error(const ExecutableLaunchLock&)>;

base::Error LaunchVerifiedInstaller(const std::string& path, std::string_view version, std::string_view checksum,
                                    int64_t size,
                                    const ReleaseSignaturePolicy& policy = BuildReleaseSignaturePolicy(),
                                    const InstallerStarter& start = launchDirectInstaller);

}  // namespace ombrel::update
