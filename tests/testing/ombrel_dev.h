// Runs the built developer program from tests, without a shell.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ombrel::testing {

struct DevRun {
  int exit_code = -1;              // -1 when it did not start or ended by a signal
  std::vector<std::string> lines;  // standard output, one entry per line
  std::string err;                 // standard error
};

// ombrel-dev with args; env entries are set for the child on top of this process's environment;
// cwd, when given, is its working folder.
DevRun RunOmbrelDev(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env = {},
                    const std::optional<std::filesystem::path>& cwd = std::nullopt);

}  // namespace ombrel::testing
