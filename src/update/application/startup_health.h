// The start-up health request a restarted application receives in its environment, the
// acknowledgement file it writes beside the completion marker ("update-health-" + the token's
// first 24 characters + ".json"), the updater's strict reading of that file, the 45 s wait for
// it, and the environment of every restarted application.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/concurrency/channel.h"
#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "base/crypto/random.h"

namespace ombrel::update {

inline constexpr std::string_view kHealthPathVar = "OMBREL_UPDATE_HEALTH_PATH";
inline constexpr std::string_view kHealthTokenVar = "OMBREL_UPDATE_HEALTH_TOKEN";
inline constexpr std::string_view kHealthVersionVar = "OMBREL_UPDATE_HEALTH_VERSION";
inline constexpr std::string_view kStartupConflictVar = "OMBREL_STARTUP_CONFLICT_ACTION";
inline constexpr std::chrono::seconds kStartupHealthLimit{45};
inline constexpr std::chrono::milliseconds kStartupHealthTick{50};

struct StartupHealthProbe {
  std::string path;
  std::string token;
  std::string version;
};

base::Result<StartupHealthProbe> NewStartupHealthProbe(std::string_view marker_path, std::string_view version,
                                                       base::RandomSource& random = base::SystemRandom());
base::Error validateStartupHealthProbe(std::string_view path, std::string_view token, std::string_view version,
                                       std::string_view expected_dir);
// Acknowledged or not yet (no file); a file that is there but wrong is an error.
base::Result<bool> readStartupHealth(const std::string& path, std::string_view token, std::string_view version);
// The decoding and matching of readStartupHealth over the file's bytes.
base::Result<bool> parseStartupHealth(std::string_view bytes, std::string_view token, std::string_view version);

// The mark (base::Is) on the error of an application that exited before it acknowledged.
const base::Error& ErrExitedBeforeStartupHealth();

// exits receives the started application's exit: no error for code 0, else its status.
base::Error waitForStartupHealth(const base::Context& ctx, const StartupHealthProbe& probe,
                                 base::Channel<base::Error>& exits, std::chrono::nanoseconds limit);

bool isOmbrelRestartEnvironmentKey(std::string_view name);
std::vector<std::string> buildOmbrelRestartEnvironment(const std::vector<std::string>& current,
                                                       const std::vector<std::string>& extra);

// The application's side: when started with a health request, the acknowledgement written
// atomically, after the request was checked against the application's own state folder.
// Nothing is done (and no error) without a request.
base::Error acknowledgeStartupHealth(std::string_view path, std::string_view token, std::string_view request_version,
                                     std::string_view own_version, std::string_view state_dir);

// acknowledgeStartupHealth with the request of this process's environment (the three
// OMBREL_UPDATE_HEALTH_* variables).
base::Error acknowledgeStartupHealthFromEnvironment(std::string_view own_version, std::string_view state_dir);

}  // namespace ombrel::update
