// ombrel-dev games pack validate FILE | games pack canonical FILE: reads a game pack (JSON or
// YAML) strictly and validates it; validate prints a summary line, canonical prints the pack's
// canonical JSON.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "bindings/capped_file.h"
#include "gamepack/pack.h"
#include "ombrel-dev/cli.h"

namespace ombrel::dev {

int RunGames(const Command& self, Args args) {
  if (args.size() != 3 || args[0] != "pack" || (args[1] != "validate" && args[1] != "canonical"))
    return ReportUsage(self, "expected: pack validate FILE, or pack canonical FILE");
  // One byte past the limit is enough for the reader to refuse an oversize file.
  auto bytes = bindings::readCappedFile(std::string(args[2]), gamepack::kMaxPackBytes);
  if (!bytes) return ReportError(self, base::Wrap(bytes.error(), "read pack"));
  auto pack = gamepack::Decode(*bytes);
  if (!pack) return ReportError(self, pack.error());
  if (args[1] == "validate") {
    PrintJsonLine({{"valid", true},
                   {"name", pack->Name},
                   {"targetGame", pack->TargetGame},
                   {"terminology", pack->Terminology.size()},
                   {"actions", pack->Definition.Actions.size()}});
    return kExitOk;
  }
  auto canonical = gamepack::Encode(*pack);
  if (!canonical) return ReportError(self, canonical.error());
  std::fwrite(canonical->data(), 1, canonical->size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  return kExitOk;
}

namespace {
const CommandRegistration kRegistration{Command{
    "games", "pack validate FILE | pack canonical FILE",
    "read a game pack strictly; validate it, or print its canonical JSON", RunGames}};
}  // namespace

}  // namespace ombrel::dev
