#include "update/roles/command_line.h"

#include <fmt/format.h>

#include <functional>
#include <limits>
#include <optional>

#include "base/text/quote.h"
#include "base/crypto/sha256.h"
#include "base/text/unicode.h"
#include "update/release/release_version.h"

namespace ombrel::update {
namespace {

using base::Error;

constexpr std::string_view kFinishLaunchSwitch = "--ombrel-updater-finish-launch";
constexpr std::string_view kHelpCombined = "help cannot be combined with other updater arguments";

// --- Numbers: signed 64-bit, with the prefixes 0x, 0o, 0b, a leading 0 for octal and
// underscores between digits. The causes are the two words the messages show.

constexpr std::string_view kParseError = "parse error";
constexpr std::string_view kRangeError = "value out of range";

// Underscores only between digits, or between a base prefix and a digit.
bool UnderscoresOK(std::string_view s) {
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' other
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    const char p = static_cast<char>(s[1] | 0x20);
    if (p == 'b' || p == 'o' || p == 'x') {
      hex = p == 'x';
      i = 2;
      saw = '0';
    }
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    const char l = static_cast<char>(c | 0x20);
    if ((c >= '0' && c <= '9') || (hex && l >= 'a' && l <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

std::optional<std::string_view> ParseInt64(std::string_view s0, int64_t& out) {
  std::string_view s = s0;
  if (s.empty()) return kParseError;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
    if (s.empty()) return kParseError;
  }
  unsigned base = 10;
  if (s[0] == '0') {
    const char p = s.size() >= 3 ? static_cast<char>(s[1] | 0x20) : '\0';
    if (p == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (p == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (p == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  uint64_t n = 0;
  bool underscores = false;
  const uint64_t cutoff = std::numeric_limits<uint64_t>::max() / base + 1;
  for (const char c : s) {
    unsigned d;
    const char l = static_cast<char>(c | 0x20);
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = unsigned(c - '0');
    } else if (l >= 'a' && l <= 'z') {
      d = unsigned(l - 'a' + 10);
    } else {
      return kParseError;
    }
    if (d >= base) return kParseError;
    if (n >= cutoff) return kRangeError;
    n *= base;
    const uint64_t n1 = n + d;
    if (n1 < n) return kRangeError;
    n = n1;
  }
  if (underscores && !UnderscoresOK(s0)) return kParseError;
  constexpr uint64_t kLimit = uint64_t(1) << 63;
  if (!neg && n >= kLimit) return kRangeError;
  if (neg && n > kLimit) return kRangeError;
  out = neg ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
  return std::nullopt;
}

std::optional<bool> ParseBool(std::string_view s) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return false;
  }
  return std::nullopt;
}

// --- The option table.

enum class Kind { kSwitch, kText, kNumber };

struct Option {
  std::string_view name;
  Kind kind;
};

// What the options set; switches as on or off, values as last given.
struct Parsed {
  UpdaterCommand cmd;
  bool apply = false, install = false, recover = false, uninstall = false, guard = false,
       finish = false;
  std::vector<std::string> leftovers;
};

struct Binding {
  Option option;
  std::function<void(Parsed&, std::string_view)> text;
  std::function<void(Parsed&, int64_t)> number;
  std::function<void(Parsed&, bool)> flag;
};

const std::vector<Binding>& Bindings() {
  static const std::vector<Binding> table = [] {
    std::vector<Binding> t;
    auto sw = [&](std::string_view name, bool Parsed::*field) {
      t.push_back({{name, Kind::kSwitch}, {}, {}, [field](Parsed& p, bool v) { p.*field = v; }});
    };
    auto cmd_sw = [&](std::string_view name, bool UpdaterCommand::*field) {
      t.push_back(
          {{name, Kind::kSwitch}, {}, {}, [field](Parsed& p, bool v) { p.cmd.*field = v; }});
    };
    auto req = [&](std::string_view name, std::string ApplyRequest::*field) {
      t.push_back({{name, Kind::kText},
                   [field](Parsed& p, std::string_view v) { p.cmd.Apply.*field = v; }, {}, {}});
    };
    auto text = [&](std::string_view name, std::string UpdaterCommand::*field) {
      t.push_back({{name, Kind::kText},
                   [field](Parsed& p, std::string_view v) { p.cmd.*field = v; }, {}, {}});
    };
    sw("ombrel-updater-apply", &Parsed::apply);
    sw("ombrel-updater-install-transaction", &Parsed::install);
    sw("ombrel-updater-recover-transaction", &Parsed::recover);
    sw("ombrel-updater-uninstall-cleanup", &Parsed::uninstall);
    sw("ombrel-updater-package-guard", &Parsed::guard);
    sw("ombrel-updater-finish-launch", &Parsed::finish);
    req("installer", &ApplyRequest::InstallerPath);
    req("app", &ApplyRequest::AppPath);
    req("marker", &ApplyRequest::MarkerPath);
    req("version-value", &ApplyRequest::Version);
    req("checksum", &ApplyRequest::Checksum);
    t.push_back({{"parent-pid", Kind::kNumber}, {},
                 [](Parsed& p, int64_t v) { p.cmd.Apply.ParentPID = v; }, {}});
    text("result", &UpdaterCommand::ResultPath);
    text("session-pipe", &UpdaterCommand::SessionPipe);
    t.push_back({{"coordinator-pid", Kind::kNumber}, {},
                 [](Parsed& p, int64_t v) { p.cmd.CoordinatorPID = v; }, {}});
    text("journal", &UpdaterCommand::JournalPath);
    text("ready", &UpdaterCommand::ReadyPath);
    text("package-operation", &UpdaterCommand::PackageAction);
    cmd_sw("version", &UpdaterCommand::ShowVersion);
    cmd_sw("start-menu", &UpdaterCommand::StartMenu);
    return t;
  }();
  return table;
}

// The option syntax: one or two dashes, "=value" or the next argument for a value option,
// "=true"/"=false" for a switch, and a stop at "--" or at the first argument without a dash.
// A help option anywhere gives help_seen instead of an error.
Error ParseOptions(const std::vector<std::string>& args, Parsed& p, bool& help_seen) {
  size_t i = 0;
  while (i < args.size()) {
    const std::string_view s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the options
        ++i;
        break;
      }
    }
    std::string_view name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Error::Format("bad flag syntax: {}", s);
    }
    ++i;
    std::optional<std::string_view> value;
    if (const size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const Binding* b = nullptr;
    for (const Binding& x : Bindings()) {
      if (x.option.name == name) b = &x;
    }
    if (b == nullptr) {
      if (name == "help" || name == "h") {
        help_seen = true;
        return Error::New(std::string(kHelpCombined));
      }
      return Error::Format("flag provided but not defined: -{}", name);
    }
    if (b->option.kind == Kind::kSwitch) {
      bool on = true;
      if (value) {
        const auto parsed = ParseBool(*value);
        if (!parsed) {
          return Error::Format("invalid boolean value {} for -{}: {}", base::Quote(*value), name,
                               kParseError);
        }
        on = *parsed;
      }
      b->flag(p, on);
      continue;
    }
    if (!value) {
      if (i >= args.size()) return Error::Format("flag needs an argument: -{}", name);
      value = args[i++];
    }
    if (b->option.kind == Kind::kText) {
      b->text(p, *value);
    } else {
      int64_t n = 0;
      if (const auto bad = ParseInt64(*value, n)) {
        return Error::Format("invalid value {} for flag -{}: {}", base::Quote(*value), name, *bad);
      }
      b->number(p, n);
    }
  }
  p.leftovers.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Error();
}

bool AnyRequestOption(const ApplyRequest& a, bool include_app) {
  return !a.InstallerPath.empty() || (include_app && !a.AppPath.empty()) ||
         !a.MarkerPath.empty() || !a.Version.empty() || !a.Checksum.empty() || a.ParentPID != 0;
}

Error StartMenuInInternalMode(const UpdaterCommand& c) {
  if (c.StartMenu) return Error::New("Start Menu mode cannot be combined with an internal updater mode");
  return Error();
}

Error ApplyRules(const UpdaterCommand& c, const PathRules& rules) {
  TRY(StartMenuInInternalMode(c));
  if (!c.ResultPath.empty() || !c.SessionToken.empty() || !c.SessionPipe.empty() ||
      c.CoordinatorPID != 0) {
    return Error::New("apply mode received arguments for another updater mode");
  }
  TRY(c.Apply.Validate(rules));
  TRY(validateAbsolutePath("transaction journal path", c.JournalPath, rules));
  return validateAbsolutePath("updater readiness path", c.ReadyPath, rules);
}

Error InstallRules(const UpdaterCommand& c, const PathRules& rules) {
  TRY(StartMenuInInternalMode(c));
  if (!c.ReadyPath.empty() || !c.ResultPath.empty()) {
    return Error::New("install mode received arguments for another updater mode");
  }
  TRY(c.Apply.Validate(rules));
  // The token comes later, over the inherited descriptor; the name's form is checked here.
  const std::string_view pipe = c.SessionPipe;
  if (!pipe.starts_with(kSessionPipePrefix) || pipe.size() != kSessionPipePrefix.size() + 64 ||
      pipe.find_first_not_of("0123456789abcdefABCDEF", kSessionPipePrefix.size()) !=
          std::string_view::npos) {
    return Error::New("elevated transaction session pipe is invalid");
  }
  if (c.CoordinatorPID <= 0) return Error::New("coordinator pid must be positive");
  return validateAbsolutePath("transaction journal path", c.JournalPath, rules);
}

Error RecoverRules(const UpdaterCommand& c, const PathRules& rules) {
  TRY(StartMenuInInternalMode(c));
  if (!c.ReadyPath.empty() || !c.SessionToken.empty() || !c.SessionPipe.empty() ||
      c.CoordinatorPID != 0 || AnyRequestOption(c.Apply, false)) {
    return Error::New("recovery mode received arguments for another updater mode");
  }
  TRY(validateAppPath(c.Apply.AppPath, rules));
  TRY(validateAbsolutePath("result path", c.ResultPath, rules));
  return validateAbsolutePath("transaction journal path", c.JournalPath, rules);
}

Error UninstallRules(const UpdaterCommand& c) {
  if (c.StartMenu || AnyRequestOption(c.Apply, true) || !c.ResultPath.empty() ||
      !c.SessionToken.empty() || !c.SessionPipe.empty() || c.CoordinatorPID != 0 ||
      !c.JournalPath.empty() || !c.ReadyPath.empty() || !c.PackageAction.empty()) {
    return Error::New("uninstall-cleanup mode does not accept other updater arguments");
  }
  return Error();
}

Error GuardRules(const UpdaterCommand& c, const PathRules& rules) {
  if (c.StartMenu || c.ShowVersion || AnyRequestOption(c.Apply, true) ||
      !c.SessionToken.empty() || !c.SessionPipe.empty() || !c.JournalPath.empty()) {
    return Error::New("package-guard mode received arguments for another updater mode");
  }
  if (c.PackageAction != "install" && c.PackageAction != "uninstall") {
    return Error::New("package operation must be install or uninstall");
  }
  if (c.CoordinatorPID < 1) return Error::New("package parent pid must be positive");
  TRY(validateAbsolutePath("package readiness path", c.ReadyPath, rules));
  return validateAbsolutePath("package result path", c.ResultPath, rules);
}

Error FinishRules(const UpdaterCommand& c, const PathRules& rules) {
  if (c.StartMenu || c.ShowVersion || AnyRequestOption(c.Apply, false) ||
      !c.ResultPath.empty() || !c.SessionToken.empty() || !c.SessionPipe.empty() ||
      !c.JournalPath.empty() || !c.ReadyPath.empty() || !c.PackageAction.empty()) {
    return Error::New("finish-launch mode received arguments for another updater mode");
  }
  TRY(validateCanonicalAppPath(c.Apply.AppPath, rules));
  if (c.CoordinatorPID < 1 || c.CoordinatorPID > 4294967295LL) {
    return Error::New("finish-launch coordinator pid must be a valid Windows process id");
  }
  return Error();
}

Error InteractiveRules(const UpdaterCommand& c) {
  if (AnyRequestOption(c.Apply, true) || !c.ResultPath.empty() || !c.SessionToken.empty() ||
      !c.SessionPipe.empty() || c.CoordinatorPID != 0 || !c.JournalPath.empty() ||
      !c.ReadyPath.empty() || !c.PackageAction.empty()) {
    return Error::New("private updater arguments require an internal mode");
  }
  return Error();
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The first byte that is not a hexadecimal digit, as a decoder reports it.
Error HexDecodeError(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (!IsHexDigit(s[i])) {
      const auto b = static_cast<unsigned char>(s[i]);
      if (b < 0x20 || b >= 0x7f) return Error::Format("encoding/hex: invalid byte: U+{:04X}", b);
      return Error::Format("encoding/hex: invalid byte: U+{:04X} '{}'", b, s[i]);
    }
  }
  if (s.size() % 2 != 0) return Error::New("encoding/hex: odd length hex string");
  return Error();
}


void AddPath(std::vector<std::string>& out, std::string_view flag, std::string_view value) {
  if (value.empty()) return;
  out.emplace_back(flag);
  out.emplace_back(value);
}

}  // namespace

Error validateReleaseVersion(std::string_view version) {
  auto v = parseVersion(version);
  return v ? Error() : v.error();
}

Error validateTransactionSessionToken(std::string_view token) {
  if (token.size() != 64 || HexDecodeError(token)) {
    return Error::New("elevated transaction token is invalid");
  }
  return Error();
}

Error validateTransactionSessionPipeName(std::string_view pipe, std::string_view token) {
  TRY(validateTransactionSessionToken(token));
  if (pipe != transactionSessionPipeName(token)) {
    return Error::New("elevated transaction session pipe is invalid");
  }
  return Error();
}

std::string transactionSessionPipeName(std::string_view token) {
  return std::string(kSessionPipePrefix) + base::Sha256Hex(token);
}

Error ApplyRequest::Validate(const PathRules& rules) const {
  TRY(validateAbsolutePath("installer path", InstallerPath, rules));
  if (!rules.installer_ext.empty() &&
      !SameName(PathExt(InstallerPath, rules), rules.installer_ext, WindowsPathRules())) {
    return Error::Format("installer must be an {} file", rules.installer_ext);
  }
  TRY(validateAppPath(AppPath, rules));
  if (samePath(InstallerPath, AppPath, rules)) {
    return Error::New("installer and application paths must differ");
  }
  if (!UpdaterPath.empty()) {
    TRY(validateAbsolutePath("installed updater path", UpdaterPath, rules));
    if (!SameName(PathBase(UpdaterPath, rules), rules.updater_name, rules)) {
      return Error::Format("installed updater must be named {}", rules.updater_name);
    }
    if (samePath(UpdaterPath, AppPath, rules) || samePath(UpdaterPath, InstallerPath, rules)) {
      return Error::New("installed updater path must be separate from the application and installer");
    }
  }
  TRY(validateAbsolutePath("completion marker path", MarkerPath, rules));
  if (!SameName(PathBase(MarkerPath, rules), rules.marker_name, rules)) {
    return Error::Format("completion marker must be named {}", rules.marker_name);
  }
  TRY_WRAP(validateReleaseVersion(Version), "validate version");
  const std::string sum = base::TrimLower(Checksum);
  if (sum.size() != 64) return Error::Format("checksum must contain {} hexadecimal characters", 64);
  if (Error bad = HexDecodeError(sum)) {
    return Error::Format("checksum must contain {} hexadecimal characters: {}", 64, bad.Message());
  }
  if (ParentPID < 0) return Error::New("parent pid cannot be negative");
  return Error();
}

std::vector<std::string> ApplyRequest::CommandArgs(std::string_view mode,
                                                   std::string_view result_path,
                                                   std::string_view journal_path,
                                                   std::string_view ready_path) const {
  std::vector<std::string> out;
  if (mode == kModeInstallTransaction) {
    out.emplace_back("--ombrel-updater-install-transaction");
  } else if (mode == kModeRecoverTransaction) {
    out.emplace_back("--ombrel-updater-recover-transaction");
  } else {
    out.emplace_back("--ombrel-updater-apply");
  }
  for (auto [flag, value] : {std::pair<std::string_view, std::string>{"--installer", InstallerPath},
                             {"--app", AppPath},
                             {"--marker", MarkerPath},
                             {"--version-value", Version},
                             {"--checksum", base::TrimLower(Checksum)}}) {
    out.emplace_back(flag);
    out.push_back(value);
  }
  if (ParentPID > 0) {
    out.emplace_back("--parent-pid");
    out.push_back(std::to_string(ParentPID));
  }
  AddPath(out, "--result", result_path);
  AddPath(out, "--journal", journal_path);
  AddPath(out, "--ready", ready_path);
  return out;
}

std::vector<std::string> ApplyRequest::SessionCommandArgs(std::string_view session_pipe,
                                                          int64_t coordinator_pid,
                                                          std::string_view journal_path) const {
  std::vector<std::string> out = CommandArgs(kModeInstallTransaction, "", journal_path, "");
  for (auto [flag, value] : {std::pair<std::string_view, std::string>{"--session-pipe", std::string(session_pipe)},
                             {"--coordinator-pid", std::to_string(coordinator_pid)}}) {
    out.emplace_back(flag);
    out.push_back(value);
  }
  return out;
}

base::Result<UpdaterCommand> ParseUpdaterCommand(const std::vector<std::string>& args,
                                                 const PathRules& rules) {
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    UpdaterCommand help;
    help.Mode = std::string(kModeInteractive);
    help.ShowHelp = true;
    return help;
  }
  Parsed p;
  bool help_seen = false;
  if (Error err = ParseOptions(args, p, help_seen)) {
    if (help_seen) return base::Fail(std::move(err));
    return base::Fail(base::Wrap(std::move(err), "parse updater arguments"));
  }
  if (!p.leftovers.empty()) {
    return base::Failf("unexpected updater arguments: {}", fmt::join(p.leftovers, " "));
  }
  bool strict_form = false;
  int exact = 0;
  for (const std::string& a : args) {
    if (a.starts_with(kFinishLaunchSwitch)) strict_form = true;
    if (a == kFinishLaunchSwitch) ++exact;
  }
  if (strict_form && (!p.finish || exact != 1)) {
    return base::Failf("finish-launch mode flag must appear exactly once without a value");
  }
  const int modes = int(p.apply) + int(p.install) + int(p.recover) + int(p.uninstall) +
                    int(p.guard) + int(p.finish);
  if (modes > 1) return base::Failf("updater modes cannot be combined");

  UpdaterCommand& c = p.cmd;
  Error err;
  if (p.apply) {
    c.Mode = std::string(kModeApply);
    err = ApplyRules(c, rules);
  } else if (p.install) {
    c.Mode = std::string(kModeInstallTransaction);
    err = InstallRules(c, rules);
  } else if (p.recover) {
    c.Mode = std::string(kModeRecoverTransaction);
    err = RecoverRules(c, rules);
  } else if (p.uninstall) {
    c.Mode = std::string(kModeUninstallCleanup);
    err = UninstallRules(c);
  } else if (p.guard) {
    c.Mode = std::string(kModePackageGuard);
    err = GuardRules(c, rules);
  } else if (p.finish) {
    c.Mode = std::string(kModeFinishLaunch);
    err = FinishRules(c, rules);
  } else {
    c.Mode = std::string(kModeInteractive);
    err = InteractiveRules(c);
  }
  if (err) return base::Fail(std::move(err));
  if (c.Mode != kModeInteractive && c.ShowVersion) {
    return base::Failf("version display cannot be combined with an internal updater mode");
  }
  return std::move(c);
}

}  // namespace ombrel::update
