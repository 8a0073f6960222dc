// The swap of a model asset's installed folder, killed (SIGKILL) at each of its steps in a child
// process: the next start finds one complete installation, the old or the new, and the next
// install runs clean. The promotion linked here is its test build, with crash points.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "crash_safety/crash_plan.h"
#include "crash_safety/durable_writers.h"
#include "engine/assets/install_recipe.h"
#include "testing/test_support.h"

extern char** environ;

namespace ombrel::crashsafety {
namespace fs = std::filesystem;

namespace {

const char* const kFiles[] = {"model.onnx", "tokens.txt", "sub/config.json"};

fs::path FinalDir(const fs::path& dir) { return dir / "models" / "stt" / "processor-a"; }

base::Error WritePromotion(const fs::path& dir, int gen) {
  const fs::path final_dir = FinalDir(dir);
  const fs::path temp = final_dir.string() + ".tmp";
  fs::remove_all(temp);
  for (const char* f : kFiles) {
    fs::create_directories((temp / f).parent_path());
    testing::WriteFile(temp / f, "generation " + std::to_string(gen));
  }
  return assets::promoteInstallDirectories(final_dir, temp);
}

// What the next start sees, after it finished or undid an interrupted swap.
base::Result<int> LoadPromotion(const fs::path& dir) {
  const fs::path final_dir = FinalDir(dir);
  TRY(assets::RecoverInterruptedPromotion(final_dir));
  std::set<std::string> seen;
  for (const char* f : kFiles) {
    if (!fs::exists(final_dir / f)) return base::Failf("{} is missing", f);
    seen.insert(testing::ReadFile(final_dir / f));
  }
  if (seen.size() != 1) return base::Failf("files of two generations");
  const std::string only = *seen.begin();
  return std::atoi(only.substr(only.find(' ') + 1).c_str());
}

struct End {
  bool killed = false;
  int exit_code = -1;
};

End RunChild(const fs::path& dir, int gen, const std::string& crash_at) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (!std::string_view(*e).starts_with("OMBREL_CRASH_")) env.emplace_back(*e);
  }
  env.push_back("OMBREL_CRASH_WRITER=ModelPromotion");
  env.push_back("OMBREL_CRASH_DIR=" + dir.string());
  env.push_back("OMBREL_CRASH_GENERATION=" + std::to_string(gen));
  if (!crash_at.empty()) env.push_back(std::string(kCrashAtEnv) + "=" + crash_at);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  char* argv[] = {self.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return {};
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  End end;
  end.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if (WIFEXITED(status)) end.exit_code = WEXITSTATUS(status);
  return end;
}

TEST(ModelPromotionCrash, KilledAtEveryStepLeavesOneWholeInstallation) {
  testing::TempDir base;
  ASSERT_EQ(RunChild(base.path(), 1, "").exit_code, 0);
  ASSERT_EQ(*LoadPromotion(base.path()), 1);
  for (const char* point : {"promote-moved-aside", "promote-renamed", "promote-old-removed"}) {
    SCOPED_TRACE(point);
    testing::TempDir tmp;
    const fs::path dir = tmp / "state";
    fs::copy(base.path(), dir, fs::copy_options::recursive);
    ASSERT_TRUE(RunChild(dir, 2, std::string(point) + "#1").killed) << "never reached";
    auto loaded = LoadPromotion(dir);
    ASSERT_TRUE(loaded) << loaded.error().Message();
    EXPECT_TRUE(*loaded == 1 || *loaded == 2);

    ASSERT_EQ(RunChild(dir, 3, "").exit_code, 0) << "the next install failed";
    EXPECT_EQ(*LoadPromotion(dir), 3);
    for (const auto& e : fs::directory_iterator(FinalDir(dir).parent_path())) {
      EXPECT_EQ(e.path().filename(), "processor-a") << "left behind: " << e.path();
    }
  }
}

}  // namespace

DurableWriter ModelPromotionWriter() { return {"ModelPromotion", WritePromotion, LoadPromotion}; }

}  // namespace ombrel::crashsafety
