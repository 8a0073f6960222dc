// The updater program's entry: the command parsed, help and version answered, stale work
// folders cleared, and the command handed to its role; the exit code is 0 or 1.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "platform/proc/process_identity.h"
#include "platform/registry/registry.h"
#include "update/roles/command_line.h"
#include "update/durable/locations.h"
#include "update/roles/trust/process_checks.h"

namespace ombrel::update {

// What the entry reaches outside itself; the program's own by default, a test's in tests.
struct StandaloneEnv {
  std::function<base::Result<std::filesystem::path>()> executable_path;
  std::filesystem::path temp_dir;
  std::shared_ptr<platform::Registry> registry;
  std::shared_ptr<const platform::ProcessInspector> processes;
  InstallLocations locations;
  ReleaseTrust* trust = nullptr;
  int64_t self_pid = 0;
  bool elevated = false;  // effective uid 0
};

StandaloneEnv DefaultStandaloneEnv();
// The process checks' view of the environment.
ProcessCheckDeps processCheckDeps(const StandaloneEnv& env);

void writeStandaloneUsage(std::ostream& out);

// A missing stream is the process's own.
int runStandaloneCommand(const base::Context& ctx, std::string_view version,
                         std::string_view api_base_url, const std::vector<std::string>& args,
                         std::istream* in, std::ostream* out, std::ostream* err,
                         const StandaloneEnv& env = DefaultStandaloneEnv());

}  // namespace ombrel::update
