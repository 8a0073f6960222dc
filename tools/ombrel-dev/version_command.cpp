// ombrel-dev version: the app's version and the speech runtime's, as one JSON line.
#include <nlohmann/json.hpp>

#include "base/text/version.h"
#include "ombrel-dev/cli.h"
#include "sherpa/runtime.h"

namespace ombrel::dev {

int RunVersion(const Command& self, Args args) {
  if (!args.empty()) return ReportUsage(self, "takes no arguments");
  PrintJsonLine({
      {"app_version", base::VersionText()},
      {"sherpa_onnx_version", sherpa::RuntimeVersion()},
      {"sherpa_onnx_git_sha1", sherpa::RuntimeGitSha1()},
  });
  // The versions are printed either way: they are what one needs to see on a mismatch.
  if (auto err = sherpa::CheckRuntime()) return ReportError(self, err);
  return kExitOk;
}

namespace {
const CommandRegistration kRegistration{
    Command{"version", "", "print the app and speech runtime versions", RunVersion}};
}  // namespace

}  // namespace ombrel::dev
