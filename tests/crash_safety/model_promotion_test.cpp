// The swap of a model asset's installed folder, killed (SIGKILL) at each of its steps in a child
// process: the next start finds one complete installation, the old or the new, and the next
// install runs clean. The promotion linked here is its test build, with crash points.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "base/files/atomic_file.h"
#include "crash_safety/crash_plan.h"
#include "crash_safety/durable_writers.h"
#include "engine/assets/install_recipe.h"
#include "engine/assets/service.h"
#include "testing/test_support.h"


namespace ombrel::crashsafety {
namespace fs = std::filesystem;

namespace {

const char* const kFiles[] = {"model.onnx", "tokens.txt", "sub/config.json"};

fs::path FinalDir(const fs::path& dir) { return dir / "models" / "stt" / "processor-a"; }

// The real install: the staged files (written durably, as a finished download leaves them)
// copied by the recipe into a temporary folder, flushed, and swapped in.
base::Error WritePromotion(const fs::path& dir, int gen) {
  const fs::path stage = dir / "staging";
  assets::ManifestAsset asset;
  asset.ID = "stt:processor-a";
  asset.Recipe = {"raw-files", "", "stt/processor-a", "", {}};
  for (const char* f : kFiles) {
    TRY(base::WriteFileAtomic(stage / f, "generation " + std::to_string(gen)));
    asset.Files.push_back({f, "", "", 0, f});
  }
  return assets::InstallRecipeWithRequest({dir / "models", "", stage, asset, nullptr});
}

// What the next start sees: the asset service's start-up recovery, as the application runs it,
// knows nothing of which asset was being installed.
base::Result<int> LoadPromotion(const fs::path& dir) {
  const fs::path final_dir = FinalDir(dir);
  {
    assets::ServiceConfig cfg;
    cfg.user_models_dir = dir / "models";
    cfg.staging_dir = dir / "assets" / "staging";
    assets::Service started(std::move(cfg));
    TRY(started.RecoverInterruptedInstalls(base::Context::Background()));
  }
  std::set<std::string> seen;
  for (const char* f : kFiles) {
    if (!fs::exists(final_dir / f)) return base::Failf("{} is missing", f);
    seen.insert(testing::ReadFile(final_dir / f));
  }
  if (seen.size() != 1) return base::Failf("files of two generations");
  const std::string only = *seen.begin();
  return std::atoi(only.substr(only.find(' ') + 1).c_str());
}

ChildEnd RunChild(const fs::path& dir, int gen, const std::string& crash_at) {
  return SpawnWriterChild("ModelPromotion", dir, gen, crash_at);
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
    for (const auto& e : fs::directory_iterator(FinalDir(dir).parent_path())) {
      EXPECT_EQ(e.path().filename(), "processor-a") << "the start left behind: " << e.path();
    }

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
