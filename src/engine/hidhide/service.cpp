#include "engine/hidhide/service.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text/ascii.h"
#include "base/text/winpath.h"
#include "platform/folders/executable_path.h"
#include "platform/process/process.h"

namespace ombrel::hidhide {
namespace {

bool isVJoyDevice(std::string_view instance_id, int64_t n) {
  const std::string id = base::ToUpperASCII(instance_id);
  return id.find("VID_1234") != std::string::npos && id.find("PID_BEAD") != std::string::npos &&
         id.find(fmt::format("COL{:02X}", n)) != std::string::npos;
}

std::vector<std::string> differenceStrings(const std::vector<std::string>& a,
                                           const std::vector<std::string>& b) {
  std::vector<std::string> out;
  for (const std::string& s : a) {
    if (std::find(b.begin(), b.end(), s) == b.end()) out.push_back(s);
  }
  return out;
}

}  // namespace

std::string findCLI(platform::Registry& registry) {
  base::Result<std::string> folder =
      registry.ReadString(platform::RegistryHive::kLocalMachine, kInstallKey, "");
  if (!folder) return "";
  return *folder + "\\x64\\HidHideCLI.exe";
}

std::string findCLI() { return findCLI(*platform::SystemRegistry()); }

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    size_t lf = text.find('\n');
    if (lf == std::string_view::npos) {
      out.emplace_back(text);
      break;
    }
    std::string_view line = text.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.emplace_back(line);
    text.remove_prefix(lf + 1);
  }
  return out;
}

Service::Service(std::string cli_path, ServiceOptions options)
    : cli_path_(std::move(cli_path)),
      devices_(options.devices ? std::move(options.devices) : platform::SystemHidDeviceInterfaces()),
      executable_path_(options.executable_path ? std::move(options.executable_path)
                                               : [] { return platform::ExecutablePath(); }) {}

bool Service::Available() {
  if (cli_path_.empty()) return false;
  std::error_code ec;
  return std::filesystem::exists(base::winpath::ToSlash(cli_path_), ec);
}

// The tool gets each argument as it is (no shell); success is an exit code of 0.
base::Result<std::string> Service::run(const std::vector<std::string>& args, bool capture_stdout) {
  platform::ProcessSpec spec;
  spec.argv.push_back(base::winpath::ToSlash(cli_path_));
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.stdin_mode = platform::StdioMode::kNull;
  spec.stdout_mode = capture_stdout ? platform::StdioMode::kPipe : platform::StdioMode::kNull;
  platform::RunResult r = TRY(platform::Run(base::Context::Background(), spec));
  if (!r.status.success()) return base::Fail(base::Error::New(platform::ToString(r.status)));
  return std::move(r.captured_stdout.data);
}

base::Result<std::vector<engine::HidHideDevice>> Service::ListDevices() {
  if (!Available()) return base::Failf("HidHide not available");
  std::string out = TRY_WRAP(run({"--dev-list"}, true), "HidHideCLI --dev-list");
  std::vector<std::string> cloaked;
  {
    std::lock_guard lk(mu_);
    cloaked = cloaked_;
  }
  std::vector<engine::HidHideDevice> devices;
  for (std::string& line : splitLines(out)) {
    if (line.empty()) continue;
    bool is_cloaked = std::find(cloaked.begin(), cloaked.end(), line) != cloaked.end();
    devices.push_back(engine::HidHideDevice{line, line, is_cloaked});
  }
  return devices;
}

base::Error Service::ensureWhitelisted() {
  if (whitelisted_) return {};
  std::filesystem::path self = TRY(executable_path_());
  TRY_WRAP(run({"--app-reg", self.string()}, false), "whitelist ombrel");
  TRY_WRAP(run({"--cloak-on"}, false), "enable cloaking");
  whitelisted_ = true;
  return {};
}

base::Error Service::CloakLocked(const std::string& instance_path) {
  TRY(ensureWhitelisted());
  TRY_WRAP(run({"--dev-hide", instance_path}, false), "cloak " + instance_path);
  cloaked_.push_back(instance_path);
  return {};
}

base::Error Service::Cloak(const std::string& instance_path) {
  if (!Available()) return {};
  std::lock_guard lk(mu_);
  return CloakLocked(instance_path);
}

base::Error Service::Uncloak(const std::string& instance_path) {
  if (!Available()) return {};
  std::lock_guard lk(mu_);
  TRY_WRAP(run({"--dev-unhide", instance_path}, false), "uncloak " + instance_path);
  std::erase(cloaked_, instance_path);
  return {};
}

base::Error Service::UncloakAll() {
  if (!Available()) return {};
  std::vector<std::string> paths;
  {
    std::lock_guard lk(mu_);
    paths = cloaked_;
  }
  for (const std::string& p : paths) (void)run({"--dev-unhide", p}, false);
  std::lock_guard lk(mu_);
  cloaked_.clear();
  return {};
}

base::Error Service::WhitelistApp(const std::string& executable_path) {
  if (!Available()) return {};
  TRY(run({"--app-reg", executable_path}, false));
  return {};
}

base::Error Service::SetCloakedVJoyDevices(const std::vector<int64_t>& vjoy_ids) {
  if (!Available()) return {};
  std::vector<std::string> targets;
  std::vector<std::string> failures;
  for (int64_t id : vjoy_ids) {
    if (id <= 0) continue;
    base::Result<std::string> path = GetVJoyInstancePath(id);
    if (path) {
      targets.push_back(*path);
    } else {
      failures.push_back(fmt::format("vJoy {}: {}", id, path.error().Message()));
    }
  }
  std::vector<std::string> current;
  {
    std::lock_guard lk(mu_);
    current = cloaked_;
  }
  for (const std::string& p : differenceStrings(targets, current)) TRY(Cloak(p));
  for (const std::string& p : differenceStrings(current, targets)) (void)Uncloak(p);
  if (!failures.empty()) {
    return base::Error::New("resolve HidHide vJoy devices: " + fmt::format("{}", fmt::join(failures, "; ")));
  }
  return {};
}

base::Result<std::string> Service::GetVJoyInstancePath(int64_t n) {
  base::Result<std::vector<platform::HidDeviceInterface>> list = devices_->List();
  if (!list) return base::Failf("SetupDiGetClassDevs failed");
  for (const platform::HidDeviceInterface& d : *list) {
    if (d.InstanceID && isVJoyDevice(*d.InstanceID, n)) return *d.InstanceID;
  }
  return base::Failf("vJoy device {} not found", n);
}

}  // namespace ombrel::hidhide
