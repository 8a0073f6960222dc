#include "ombrel-dev/cli.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace ombrel::dev {

std::optional<std::string> Flags::Get(std::string_view name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

base::Result<Flags> ParseFlags(Args args, std::span<const std::string_view> known) {
  Flags flags;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (!arg.starts_with("--") || arg.size() == 2)
      return base::Failf("unexpected argument {:?}", arg);
    arg.remove_prefix(2);
    std::string_view name = arg;
    std::optional<std::string_view> value;
    if (auto eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      return base::Failf("unknown flag --{}", name);
    }
    if (!value) {
      if (i + 1 >= args.size()) return base::Failf("flag --{} needs a value", name);
      value = args[++i];
    }
    if (!flags.values_.emplace(std::string(name), std::string(*value)).second) {
      return base::Failf("flag --{} given twice", name);
    }
  }
  return flags;
}

FlagsAndWords SplitFlagsAndWords(Args args) {
  FlagsAndWords out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].starts_with("--")) {
      out.flags.push_back(args[i]);
      if (args[i].find('=') == std::string_view::npos && i + 1 < args.size()) {
        out.flags.push_back(args[++i]);
      }
    } else {
      out.words.push_back(args[i]);
    }
  }
  return out;
}

void PrintJsonLine(const nlohmann::ordered_json& value) {
  std::string line = value.dump();
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void PrintEncodedLine(const base::Result<std::string>& encoded) {
  const std::string_view bytes = encoded ? std::string_view(*encoded) : std::string_view("null");
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int ReportError(const Command& cmd, const base::Error& err) {
  fmt::print(stderr, "ombrel-dev {}: {}\n", cmd.name, err.Message());
  return kExitFailure;
}

base::Error CheckOutputPath(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  return base::Error::Format("{}: not a regular file to write", path);
}

int ReportUsage(const Command& cmd, std::string_view problem) {
  fmt::print(stderr, "ombrel-dev {}: {}\nusage: ombrel-dev {} {}\n", cmd.name, problem, cmd.name,
             cmd.usage);
  return kExitUsage;
}

}  // namespace ombrel::dev
