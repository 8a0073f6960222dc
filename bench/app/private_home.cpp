#include "private_home.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "app/voiceengine/start/model_checks.h"
#include "base/files/atomic_file.h"
#include "platform/process/process.h"

namespace ombrel::bench {

namespace fs = std::filesystem;

base::Result<PrivateHome> PrivateHome::Create() {
  std::error_code ec;
  const fs::path root = fs::temp_directory_path(ec) / ("ombrel-app-bench-" + std::to_string(::getpid()));
  if (ec) return base::Failf("temporary folder: {}", ec.message());
  fs::create_directories(root / ".config", ec);
  fs::create_directories(root / ".local/share", ec);
  fs::create_directories(root / ".cache", ec);
  if (ec) return base::Failf("create {}: {}", root.string(), ec.message());
  PrivateHome home(root);
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / ".local/share").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / ".cache").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root / ".local/state").c_str(), 1);

  // Where the locator looks for the user's models: the English offline recogniser's folder is
  // the test recogniser's, the detector is the real Silero model.
  const fs::path source(OMBREL_SOURCE_DIR);
  const fs::path models = home.ConfigDir() / "models";
  fs::create_directories(models / "vad", ec);
  if (ec) return base::Failf("create {}: {}", models.string(), ec.message());
  fs::create_symlink(source / "third_party/silero-vad/silero_vad_v5.onnx", models / "vad/silero_vad.onnx", ec);
  if (!ec) fs::create_directory_symlink(source / "tests/fixtures/test-recogniser/stt", models / "stt", ec);
  if (ec) return base::Failf("install the test models: {}", ec.message());
  // The engine needs a keyword model on disk even without a wake word: the synthetic one.
  platform::ProcessSpec spec;
  spec.argv = {(source / "tools/testmodels/make_models.sh").string(), "--silero",
               (source / "third_party/silero-vad/silero_vad_v5.onnx").string(), (root / "testmodels").string()};
  auto made = platform::Run(base::Context::Background(), spec);
  if (!made) return base::Fail(base::Wrap(made.error(), "make_models.sh"));
  if (!made->status.success()) return base::Failf("make_models.sh: {}", platform::ToString(made->status));
  fs::create_directories(models / "kws", ec);
  if (!ec) fs::rename(root / "testmodels/kws/tone-alphabet-kws", models / "kws/tone-alphabet-kws", ec);
  if (ec) return base::Failf("install the keyword model: {}", ec.message());
  // The marker that makes the folder a test model root.
  if (base::Error err = base::WriteFileAtomic(models / app::kTestModelRootMarker, "")) return base::Fail(err);
  ::setenv(app::kTestModelRootEnv, models.c_str(), 1);
  return home;
}

PrivateHome::~PrivateHome() {
  if (root_.empty()) return;
  std::error_code ec;
  fs::remove_all(root_, ec);
}

}  // namespace ombrel::bench
