#include "installer/installer.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/process.h"
#include "update/artifact_signature.h"
#include "update/artifact_identity.h"
#include "update/durable_files.h"

extern char** environ;

namespace ombrel::installer {
namespace {

namespace fs = std::filesystem;
using base::Error;

constexpr const char* kPrograms[] = {"ombrel", "ombrel-updater"};
constexpr std::string_view kProtocolKey = "SOFTWARE\\Classes\\ombrel\\shell\\open\\command";

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Accepted(const fs::path& ready) {
  const auto j = nlohmann::json::parse(ReadText(ready), nullptr, false);
  return j.is_object() && j.contains("status") && j["status"] == "accepted";
}

// Starts the guard and waits for its readiness; the guard keeps running until we end.
Error RunPackageGuard(const InstallerSettings& s, fs::path& work) {
  std::string tmpl = (s.work_root / "ombrel-installer-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) return Error::Format("make package guard folder: {}", std::strerror(errno));
  work = tmpl;
  const fs::path copy = work / "ombrel-updater";
  std::error_code ec;
  fs::copy_file(s.payload / "ombrel-updater", copy, ec);
  if (!ec) fs::copy_file(s.payload / "ombrel-updater.sig", work / "ombrel-updater.sig", ec);
  if (ec) return Error::Format("copy package guard: {}", ec.message());
  fs::permissions(copy, fs::perms::owner_all, ec);
  // Started with posix_spawn and never reaped here: the guard outlives us on purpose, waiting
  // for this installer to end.
  std::vector<std::string> args = {copy.string(), "--ombrel-updater-package-guard", "--package-operation=install",
                                   "--coordinator-pid=" + std::to_string(getpid()),
                                   "--ready=" + (work / "updater-ready.json").string(),
                                   "--result=" + (work / "updater-package-result.json").string()};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (const int rc = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ); rc != 0) {
    return Error::Format("start package guard: {}", std::strerror(rc));
  }
  const auto deadline = std::chrono::steady_clock::now() + s.guard_limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(work / "updater-ready.json") && Accepted(work / "updater-ready.json")) return Error();
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      std::string detail = ReadText(work / "updater-package-error.txt");
      while (!detail.empty() && detail.back() == '\n') detail.pop_back();
      if (detail.empty()) detail = fmt::format("exit status {}", WIFEXITED(status) ? WEXITSTATUS(status) : 128);
      return Error::Format("package guard refused the install: {}", detail);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return Error::New("package guard did not become ready");
}

Error CopyPayload(const InstallerSettings& s) {
  const fs::path bin = s.locations.prefix / "bin";
  std::error_code ec;
  fs::create_directories(bin, ec);
  if (ec) return Error::Format("make {}: {}", bin.string(), ec.message());
  for (const char* name : kPrograms) {
    for (const std::string& file : {std::string(name), std::string(name) + ".sig"}) {
      TRY_WRAP(update::copyFileAtomic(s.payload / file, bin / file, file.ends_with(".sig") ? 0644 : 0755),
               "install " + file);
    }
  }
  return Error();
}

Error Register(const InstallerSettings& s, platform::Registry& registry) {
  using platform::RegistryHive;
  const std::string app = update::canonicalApplicationPath(s.locations);
  const std::string updater = update::canonicalUpdaterPath(s.locations);
  const std::pair<std::string_view, std::pair<std::string_view, std::string>> values[] = {
      {update::kRegistrationKey, {"AppPath", app}},
      {update::kRegistrationKey, {"UpdaterPath", updater}},
      {update::kUninstallKey, {"InstallLocation", s.locations.prefix.string()}},
      {update::kUninstallKey, {"DisplayVersion", s.version}},
      {kProtocolKey, {"", "\"" + app + "\" \"%1\""}},
  };
  for (const auto& [key, value] : values) {
    TRY_WRAP(registry.WriteString(RegistryHive::kLocalMachine, key, value.first, value.second),
             "write installed registration");
  }
  std::error_code ec;
  fs::create_directories(s.applications, ec);
  const std::string entry = "[Desktop Entry]\nType=Application\nName=Ombrel\nExec=" + app +
                            " %u\nIcon=ombrel\nCategories=Game;Utility;\nMimeType=x-scheme-handler/ombrel;\n";
  const fs::path tmp = s.applications / ".ombrel.desktop.installing";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << entry;
    if (!out.flush()) return Error::Format("write desktop entry: {}", std::strerror(errno));
  }
  fs::rename(tmp, s.applications / "ombrel.desktop", ec);
  if (ec) return Error::Format("write desktop entry: {}", ec.message());
  return Error();
}

Error FinishLaunch(const InstallerSettings& s) {
  platform::ProcessSpec spec;
  spec.argv = {update::canonicalUpdaterPath(s.locations), "--ombrel-updater-finish-launch",
               "--app=" + update::canonicalApplicationPath(s.locations), "--coordinator-pid=" + std::to_string(getpid())};
  spec.stdin_mode = platform::StdioMode::kNull;
  auto run = platform::Run(base::Context::Background(), spec, std::chrono::minutes(2));
  if (!run) return base::Wrap(run.error(), "start finish launch");
  if (!run->status.success()) return Error::Format("finish launch: {}", platform::ToString(run->status));
  return Error();
}

}  // namespace

Error runInstaller(const InstallerSettings& s, platform::Registry& registry) {
  fs::path work;
  Error e = RunPackageGuard(s, work);
  if (!e) e = CopyPayload(s);
  if (!e) e = Register(s, registry);
  if (!e) e = FinishLaunch(s);
  return e;
}

}  // namespace ombrel::installer
