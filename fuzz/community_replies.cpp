// A community registry reply through the readers of every record the service decodes; a
// package that reads writes to JSON that reads back as the same package.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/communitygames/registry_records.h"
#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel;
  const nlohmann::json j = base::ParseJson(fuzz::Text(data, size));  // as the service reads replies
  if (j.is_discarded()) return 0;
  app::CommunityGamesResult games;
  (void)app::readRegistryRecord(j, games);
  app::CommunitySearchResult search;
  (void)app::readRegistryRecord(j, search);
  app::CommunityRating rating;
  (void)app::readRegistryRecord(j, rating);
  app::CommunityPackage package;
  if (!app::readRegistryRecord(j, package)) {
    app::CommunityPackage back;
    ombrel::base::JsonWriter w;
    WriteJson(w, package);
    auto bytes = w.Finish();
    FUZZ_CHECK(bytes.has_value());
    FUZZ_CHECK(!app::readRegistryRecord(nlohmann::json::parse(*bytes), back));
    FUZZ_CHECK(back.ID == package.ID && back.Releases.size() == package.Releases.size());
    FUZZ_CHECK(back.LatestRelease == package.LatestRelease);
  }
  return 0;
}
