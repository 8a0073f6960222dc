// The crash points of the test build of the atomic writer: the child's plan comes from its
// environment; at the chosen arrival the write is recorded and the process killed.
#include "crash_safety/crash_plan.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/files/crash_point.h"

extern char** environ;

namespace ombrel::crashsafety {
namespace {

struct Plan {
  std::string point;
  int occurrence = 0;
  std::string record;
  int seen = 0;
};

Plan& ThePlan() {
  static Plan plan = [] {
    Plan p;
    if (const char* at = std::getenv(kCrashAtEnv)) {
      std::string s(at);
      const size_t hash = s.find('#');
      p.point = s.substr(0, hash);
      p.occurrence = hash == std::string::npos ? 1 : std::atoi(s.c_str() + hash + 1);
    }
    if (const char* r = std::getenv(kCrashRecordEnv)) p.record = r;
    return p;
  }();
  return plan;
}

// "<tag> <point> <path bytes> <content bytes>\n<path><content>", appended with one write.
void Append(const std::string& record, char tag, std::string_view point,
            const std::filesystem::path& destination, std::string_view bytes) {
  if (record.empty()) return;
  std::string entry = std::string(1, tag) + " " + std::string(point) + " " +
                      std::to_string(destination.string().size()) + " " +
                      std::to_string(bytes.size()) + "\n" + destination.string() + std::string(bytes);
  int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  for (std::string_view rest = entry; !rest.empty();) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n <= 0) std::abort();
    rest.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
}

}  // namespace

std::vector<RecordedWrite> ReadRecord(const std::filesystem::path& record) {
  std::ifstream in(record, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string all = ss.str();
  std::vector<RecordedWrite> out;
  size_t at = 0;
  while (at < all.size()) {
    const size_t nl = all.find('\n', at);
    if (nl == std::string::npos) break;
    std::istringstream head(all.substr(at, nl - at));
    std::string tag;
    size_t path_len = 0, bytes_len = 0;
    RecordedWrite w;
    head >> tag >> w.point >> path_len >> bytes_len;
    w.killed = tag == "K";
    w.existed = tag != "M";
    w.destination = all.substr(nl + 1, path_len);
    w.bytes = all.substr(nl + 1 + path_len, bytes_len);
    out.push_back(std::move(w));
    at = nl + 1 + path_len + bytes_len;
  }
  return out;
}

}  // namespace ombrel::crashsafety

namespace ombrel::base {

void CrashPoint(std::string_view point, const std::filesystem::path& destination,
                std::string_view bytes) {
  using namespace crashsafety;
  static std::mutex mu;
  std::lock_guard lock(mu);
  Plan& plan = ThePlan();
  if (point == kCrashAfterTempCreated) {
    // What the destination holds as the write begins.
    std::ifstream in(destination, std::ios::binary);
    std::stringstream old;
    if (in) old << in.rdbuf();
    Append(plan.record, in ? 'O' : 'M', point, destination, old.str());
  }
  if (point == plan.point && ++plan.seen == plan.occurrence) {
    Append(plan.record, 'K', point, destination, bytes);
    ::kill(::getpid(), SIGKILL);
  }
}

}  // namespace ombrel::base

namespace ombrel::crashsafety {

ChildEnd SpawnWriterChild(const std::string& writer, const std::filesystem::path& dir, int gen,
                        const std::string& crash_at, const std::filesystem::path& record,
                        const std::vector<std::string>& more_env) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    const size_t eq = v.find('=');
    const bool replaced = eq != std::string_view::npos &&
        std::ranges::any_of(more_env, [&](const std::string& m) { return m.starts_with(v.substr(0, eq + 1)); });
    if (!v.starts_with("OMBREL_CRASH_") && !replaced) env.emplace_back(v);
  }
  env.push_back(std::string(kWriterEnv) + "=" + writer);
  env.push_back(std::string(kDirEnv) + "=" + dir.string());
  env.push_back(std::string(kGenerationEnv) + "=" + std::to_string(gen));
  if (!crash_at.empty()) {
    env.push_back(std::string(kCrashAtEnv) + "=" + crash_at);
    if (!record.empty()) env.push_back(std::string(kCrashRecordEnv) + "=" + record.string());
  }
  env.insert(env.end(), more_env.begin(), more_env.end());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  char* argv[] = {self.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return {};
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ChildEnd end;
  end.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if (WIFEXITED(status)) end.exit_code = WEXITSTATUS(status);
  return end;
}

}  // namespace ombrel::crashsafety
