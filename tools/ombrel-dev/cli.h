// Shared pieces of the subcommands: flag parsing, JSON-line output and error reporting.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "ombrel-dev/command.h"

namespace ombrel::dev {

class Flags {
 public:
  std::optional<std::string> Get(std::string_view name) const;

 private:
  friend base::Result<Flags> ParseFlags(Args args, std::span<const std::string_view> known);
  std::map<std::string, std::string, std::less<>> values_;
};

// Accepts "--name VALUE" and "--name=VALUE" for the known names (given without "--"); refuses
// unknown, repeated or valueless flags and bare arguments.
base::Result<Flags> ParseFlags(Args args, std::span<const std::string_view> known);

// Arguments split into the flags with their values ("--name VALUE" or "--name=VALUE"), for
// ParseFlags, and the remaining words, each in order; flags may stand anywhere.
struct FlagsAndWords {
  std::vector<std::string_view> flags;
  std::vector<std::string_view> words;
};
FlagsAndWords SplitFlagsAndWords(Args args);

// The bound of an input file named on the command line.
inline constexpr uint64_t kMaxDevInputBytes = 256u << 20;

// An error unless path is a regular file or nothing yet: writing to a FIFO waits for a reader,
// and a file written beside and renamed over a device would put a file in the device's place.
base::Error CheckOutputPath(const std::string& path);

// Writes one JSON value as a line on standard output and flushes it; keys keep their order.
void PrintJsonLine(const nlohmann::ordered_json& value);
// Writes the bytes of the one JSON encoder as a line as they are, "null" for an encoding
// error: large records print in linear time, without a re-parse into a tree.
void PrintEncodedLine(const base::Result<std::string>& encoded);

// Reports a failure on standard error; returns kExitFailure.
int ReportError(const Command& cmd, const base::Error& err);
// Reports a usage mistake and the command's usage on standard error; returns kExitUsage.
int ReportUsage(const Command& cmd, std::string_view problem);

}  // namespace ombrel::dev
