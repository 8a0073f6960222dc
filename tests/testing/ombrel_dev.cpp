#include "testing/ombrel_dev.h"

#include <chrono>
#include <sstream>

#include "base/concurrency/context.h"
#include "platform/process/process.h"

namespace ombrel::testing {

DevRun RunOmbrelDev(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env,
                    const std::optional<std::filesystem::path>& cwd) {
  platform::ProcessSpec spec;
  spec.working_dir = cwd;
  spec.argv.push_back(OMBREL_BINARY_DIR "/bin/ombrel-dev");
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  for (const auto& [name, value] : env) spec.env.set[name] = value;
  spec.stdin_mode = platform::StdioMode::kNull;
  spec.stdout_mode = platform::StdioMode::kPipe;
  spec.stderr_mode = platform::StdioMode::kPipe;
  DevRun run;
  // Generous: only a hung program should ever reach it.
  auto result = platform::Run(base::Context::Background(), spec, std::chrono::minutes(2));
  if (!result) {
    run.err = result.error().Message();
    return run;
  }
  if (result->status.exited()) run.exit_code = result->status.exit_code;
  std::istringstream out(result->captured_stdout.data);
  for (std::string line; std::getline(out, line);) run.lines.push_back(line);
  run.err = result->captured_stderr.data;
  return run;
}

}  // namespace ombrel::testing
