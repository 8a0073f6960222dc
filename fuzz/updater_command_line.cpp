// The updater's command line: any argument list gives a clean refusal or a command that keeps
// the parser's promises (one mode, and a request that the worker argument lists carry intact).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "update/roles/command_line.h"

namespace {

using ombrel::update::ParseUpdaterCommand;
using ombrel::update::PathRules;

// Arguments are separated by NUL bytes; the first byte chooses the path syntax.
void Check(const std::vector<std::string>& args, const PathRules& rules) {
  auto r = ParseUpdaterCommand(args, rules);
  ombrel::fuzz::NoteRead(r);
  if (!r) {
    FUZZ_CHECK(!r.error().Message().empty());
    return;
  }
  const auto& c = *r;
  FUZZ_CHECK(!c.Mode.empty());
  FUZZ_CHECK(c.Apply.UpdaterPath.empty());
  if (c.ShowHelp) FUZZ_CHECK(args.size() == 1);
  if (c.Mode == ombrel::update::kModeApply) {
    FUZZ_CHECK(!c.Apply.Validate(rules));
    // What a coordinator hands on parses back to the same request.
    const auto again = ParseUpdaterCommand(
        c.Apply.CommandArgs(c.Mode, "", c.JournalPath, c.ReadyPath), rules);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->Apply.InstallerPath == c.Apply.InstallerPath);
    FUZZ_CHECK(again->Apply.ParentPID == c.Apply.ParentPID);
    FUZZ_CHECK(again->ReadyPath == c.ReadyPath);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool windows = data[0] & 1;
  std::vector<std::string> args;
  std::string current;
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(std::move(current));
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (!current.empty() || size > 1) args.push_back(std::move(current));
  if (args.size() > 64) return 0;
  Check(args, windows ? ombrel::update::WindowsPathRules() : ombrel::update::HostPathRules());
  return 0;
}
