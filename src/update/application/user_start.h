// Starting the application for its user from an elevated program, after an update on either
// road: the finish launch after a successful install, and the installer's restart of the
// user's copy after a failed one. One way for both: the application comes back as the user
// left it, in the desktop session its copy ran in.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "platform/unique_fd.h"

namespace ombrel::update {

// The environment the application gets: the one its copy had on the desktop before the install
// (its display, X authority, Wayland display, session bus, runtime folder, locale, folders),
// less the restart's own variables, with the account's HOME, USER, LOGNAME and a plain PATH
// where the copy had none, and the user's runtime folder where it named none.
std::vector<std::string> userStartEnvironment(uid_t uid, const std::vector<std::string>& desktop_environment);

// The user's ids and groups, a session of its own, no child of ours, userStartEnvironment,
// its standard streams on the null device, default signal dispositions and an empty mask.
base::Error StartApplicationAsUser(uid_t uid, const std::vector<std::string>& desktop_environment,
                                   const std::string& app_path, const std::vector<std::string>& args = {});

// The desktop copy's environment, handed from the installer to the finish launch it starts:
// a sealed memory file on this descriptor number of the child. Its contents are entries
// separated by NUL bytes.
inline constexpr int kDesktopEnvironmentFd = 3;
base::Result<platform::UniqueFd> desktopEnvironmentHandOff(const std::vector<std::string>& environment);
// What was handed over on fd, when fd is that sealed memory file; nothing otherwise.
std::optional<std::vector<std::string>> readDesktopEnvironmentHandOff(int fd = kDesktopEnvironmentFd);

}  // namespace ombrel::update
