#include "sherpa/runtime.h"

#include "sherpa/c_api.h"

namespace ombrel::sherpa {
namespace {

std::string_view OrEmpty(const char* s) { return s ? std::string_view(s) : std::string_view(); }

}  // namespace

std::string_view RuntimeVersion() { return OrEmpty(SherpaOnnxGetVersionStr()); }

std::string_view RuntimeGitSha1() { return OrEmpty(SherpaOnnxGetGitSha1()); }

base::Error CheckRuntime() { return CheckRuntimeVersion(RuntimeVersion()); }

base::Error CheckRuntimeVersion(std::string_view version) {
  if (version == kRuntimeVersion) return {};
  // Any other version may lay its structs out differently; calling it would corrupt memory.
  return base::Error::Format("speech runtime version {:?}, want {:?}", version, kRuntimeVersion);
}

}  // namespace ombrel::sherpa
