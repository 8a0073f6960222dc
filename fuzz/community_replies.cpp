// A community registry reply through the reader the service hands each reply's bytes, for every
// record it decodes; a package that reads writes to JSON that reads back as the same package.
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/communitygames/registry_records.h"
#include "base/formats/json_encoder.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel;
  // Each record as the service reads a reply's bytes.
  const std::string_view body = fuzz::Text(data, size);
  app::CommunityGamesResult games;
  (void)app::readRegistryReply(body, games);
  app::CommunitySearchResult search;
  (void)app::readRegistryReply(body, search);
  app::CommunityRating rating;
  (void)app::readRegistryReply(body, rating);
  app::CommunityPublisher publisher;
  (void)app::readRegistryReply(body, publisher);
  std::vector<app::CommunityPackage> mine;
  (void)app::readRegistryReply(body, mine);
  app::CommunityRelease release;
  (void)app::readRegistryReply(body, release);
  app::CommunityPackage package;
  if (!app::readRegistryReply(body, package)) {
    app::CommunityPackage back;
    ombrel::base::JsonWriter w;
    WriteJson(w, package);
    auto bytes = w.Finish();
    FUZZ_CHECK(bytes.has_value());
    FUZZ_CHECK(!app::readRegistryReply(*bytes, back));
    FUZZ_CHECK(back.ID == package.ID && back.Releases.size() == package.Releases.size());
    FUZZ_CHECK(back.LatestRelease == package.LatestRelease);
  }
  return 0;
}
