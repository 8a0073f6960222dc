// The updater's command line: its seven modes, the options each mode takes, the request that
// the coordinator, the worker and the transaction share, and the argument lists with which a
// coordinator starts its workers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "update/durable/path_rules.h"

namespace ombrel::update {

// The mode names as the program reports them.
inline constexpr std::string_view kModeInteractive = "interactive";
inline constexpr std::string_view kModeApply = "apply";
inline constexpr std::string_view kModeInstallTransaction = "install-transaction";
inline constexpr std::string_view kModeRecoverTransaction = "recover-transaction";
inline constexpr std::string_view kModeUninstallCleanup = "uninstall-cleanup";
inline constexpr std::string_view kModePackageGuard = "package-guard";
inline constexpr std::string_view kModeFinishLaunch = "finish-launch";

using UpdaterMode = std::string;

// The session pipe of a transaction worker: this prefix and the SHA-256 of the session token,
// so that the name, which stands on the worker's command line, gives the token away to no
// one. Here it names a socket, as the local pipes are on this machine.
inline constexpr std::string_view kSessionPipePrefix = "\\\\.\\pipe\\Halvorn.Ombrel.Updater.";
// The descriptor on which a transaction worker inherits its session secret (the token and
// the pipe's address key): never its command line, which every user can read in /proc. It is
// standard input, as the elevation prompt (pkexec) marks every descriptor above the standard
// three close-on-exec; its own password prompt reads the controlling terminal, not this.
inline constexpr int kSessionSecretFd = 0;

struct ApplyRequest {
  std::string InstallerPath;
  std::string AppPath;
  std::string UpdaterPath;  // never filled from a command line
  std::string MarkerPath;
  std::string Version;
  std::string Checksum;
  int64_t ParentPID = 0;  // 0: absent

  // The first rule the request breaks.
  base::Error Validate(const PathRules& rules = HostPathRules()) const;
  // The arguments that start an updater in mode for this request.
  std::vector<std::string> CommandArgs(std::string_view mode, std::string_view result_path,
                                       std::string_view journal_path,
                                       std::string_view ready_path) const;
  // The arguments of an elevated transaction worker.
  std::vector<std::string> SessionCommandArgs(std::string_view session_pipe,
                                              int64_t coordinator_pid,
                                              std::string_view journal_path) const;

  bool operator==(const ApplyRequest&) const = default;
};

struct UpdaterCommand {
  UpdaterMode Mode;
  ApplyRequest Apply;
  std::string ResultPath;
  std::string SessionToken;    // from the inherited session secret, never the command line
  std::string SessionPipeKey;  // likewise
  std::string SessionPipe;
  int64_t CoordinatorPID = 0;
  std::string JournalPath;
  std::string ReadyPath;
  std::string PackageAction;
  bool ShowVersion = false;
  bool ShowHelp = false;
  bool StartMenu = false;

  bool operator==(const UpdaterCommand&) const = default;
};

// A validated command, or the message shown to the user.
base::Result<UpdaterCommand> ParseUpdaterCommand(const std::vector<std::string>& args,
                                                 const PathRules& rules = HostPathRules());

// The session token and pipe name rules of a transaction worker.
base::Error validateTransactionSessionToken(std::string_view token);
base::Error validateTransactionSessionPipeName(std::string_view pipe, std::string_view token);
std::string transactionSessionPipeName(std::string_view token);

// The release version rule that requests and journals share: a semantic version, with or
// without a leading "v".
base::Error validateReleaseVersion(std::string_view version);

}  // namespace ombrel::update
