// The community registry folder's state files as another program or a damaged disk may leave
// them: the input is split at the first NUL into "subscriptions.json" and
// "download-outbox.json", then a service loads the folder. Loading never fails hard; a folder
// that loads cleanly lists installations that match their keys.
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string_view>

#include "app/communitygames/community_service.h"
#include "base/http/http_client.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel;
  const std::string_view in = fuzz::Text(data, size);
  const size_t cut = in.find('\0');
  static const std::filesystem::path root =
      fuzz::RemovedAtExit(fuzz::ScratchRoot() / ("ombrel-fuzz-community-" + std::to_string(getpid())));
  const std::string base = "https://registry.example";
  const std::filesystem::path dir = app::communityRegistryDir(root, base);
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "subscriptions.json", std::ios::trunc) << in.substr(0, cut);
  std::ofstream(dir / "download-outbox.json", std::ios::trunc) << (cut == std::string_view::npos ? "" : in.substr(cut + 1));
  app::CommunityGameServiceOptions o;
  o.baseURL = base;
  o.configDir = root;
  static const auto http = std::make_shared<base::HttpClient>();  // never used: loading sends nothing
  o.http = http;
  app::CommunityGameService s(std::move(o));
  for (const auto& i : s.GetInstallations()) {
    if (!s.loadError()) FUZZ_CHECK(i.GameID == app::communityGameID(i.PackageID));
  }
  return 0;
}
