#include "update/release/release_manifest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ombrel::update {
namespace {

using nlohmann::json;

const std::string kManifestURL = "https://api.example.test/v1/download/latest";
const std::string kSum = "sha256:" + std::string(64, 'A');

json Good() {
  return {{"available", true},
          {"manifestVersion", 1},
          {"version", "1.4.0"},
          {"changelog", "fixes"},
          {"platforms",
           {{"windows-amd64",
             {{"downloadRoute", "/v1/download/file?x=1&source=web"}, {"checksum", kSum}, {"size", 10}}}}}};
}

std::string Check(const json& m) {
  auto decoded = decodeUpdateManifest(m.dump());
  if (!decoded) return decoded.error().Message();
  auto info = validateUpdateManifest(*decoded, kManifestURL, "https://api.example.test");
  if (!info) return info.error().Message();
  if (!*info) return "none";
  return (*info)->DownloadURL + " " + (*info)->Checksum + " " + std::to_string((*info)->Size);
}

TEST(ReleaseManifest, ValidationInItsOrder) {
  auto with = [](auto edit) {
    json m = Good();
    edit(m);
    return m;
  };
  const json::json_pointer p("/platforms/windows-amd64");
  struct Case {
    const char* name;
    json manifest;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"good", Good(),
       "https://api.example.test/v1/download/file?source=client&x=1 " + std::string(64, 'a') + " 10"},
      {"version 2", with([](json& m) { m["manifestVersion"] = 2; m["available"] = false; }),
       "unsupported release manifest version 2"},
      {"no version", with([](json& m) { m.erase("manifestVersion"); }),
       "unsupported release manifest version 0"},
      {"not available", with([](json& m) { m["available"] = false; m["platforms"] = nullptr; }), "none"},
      {"no platform", with([](json& m) { m["platforms"] = json::object(); }),
       "manifest missing platform \"windows-amd64\""},
      {"bad version", with([](json& m) { m["version"] = "1.x"; }),
       "parse latest version \"1.x\": invalid semantic version \"1.x\""},
      {"prefix in capitals", with([&](json& m) { m[p]["checksum"] = "SHA256:" + std::string(64, 'a'); }),
       "parse platform checksum: invalid checksum format: expected sha256: prefix"},
      {"blank before", with([&](json& m) { m[p]["checksum"] = " " + kSum; }),
       "parse platform checksum: invalid checksum format: expected sha256: prefix"},
      {"63 digits", with([&](json& m) { m[p]["checksum"] = "sha256:" + std::string(63, 'a'); }),
       "parse platform checksum: invalid checksum: expected 64 hexadecimal characters"},
      {"a g", with([&](json& m) { m[p]["checksum"] = "sha256:g" + std::string(63, 'a'); }),
       "parse platform checksum: invalid checksum hexadecimal data: invalid hex byte \"g\""},
      {"size 0", with([&](json& m) { m[p]["size"] = 0; }),
       "validate platform installer size: installer size must be positive"},
      {"largest size", with([&](json& m) { m[p]["size"] = 4294967295; }),
       "https://api.example.test/v1/download/file?source=client&x=1 " + std::string(64, 'a') +
           " 4294967295"},
      {"bad minimum", with([&](json& m) { m[p]["minVersion"] = " x "; }),
       "parse platform minimum version \"x\": invalid semantic version \"x\""},
      {"relative route", with([&](json& m) { m[p]["downloadRoute"] = "files/a.exe"; }),
       "https://api.example.test/v1/download/files/a.exe?source=client " + std::string(64, 'a') + " 10"},
      {"url only",
       with([&](json& m) { m[p]["downloadRoute"] = " "; m[p]["url"] = "https://cdn.test/a.exe?k=v&b=1"; }),
       "https://cdn.test/a.exe?k=v&b=1 " + std::string(64, 'a') + " 10"},
      {"neither", with([&](json& m) { m[p]["downloadRoute"] = ""; }), "platform download route is empty"},
      {"wrong type", with([&](json& m) { m[p]["size"] = "10"; }),
       "json: cannot unmarshal into field size of type int64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Check(c.manifest), c.want);
  }
}

TEST(ReleaseManifest, DecodingIsLenientAboutCaseUnknownKeysAndNulls) {
  auto m = decodeUpdateManifest(
      R"({"MANIFESTVERSION":1,"Available":true,"extra":[1],"version":null,"platforms":{"windows-amd64":{"SIZE":3}}})");
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->manifestVersion, 1);
  EXPECT_TRUE(m->available);
  EXPECT_EQ(m->version, "");
  EXPECT_EQ(m->platforms.at("windows-amd64").size, 3);
  EXPECT_FALSE(decodeUpdateManifest("{} {}"));
}

TEST(ReleaseManifest, JoiningAndOrigins) {
  EXPECT_EQ(joinURL(" https://a.test/// ", "//v1/x"), "https://a.test/v1/x");
  EXPECT_EQ(joinURL("", "v1"), "/v1");
  EXPECT_EQ(joinURL("https://a.test", ""), "https://a.test");
  auto a = *base::ParseURL("https://API.example.test:443/x");
  EXPECT_TRUE(sameURLOrigin(a, *base::ParseURL("https://api.example.test/y")));
  EXPECT_FALSE(sameURLOrigin(a, *base::ParseURL("http://api.example.test/y")));
  EXPECT_FALSE(sameURLOrigin(a, *base::ParseURL("https://api.example.test:8443/y")));
  EXPECT_EQ(*resolveDownloadURL("../b/./c", "https://a.test/v1/x/y", ""), "https://a.test/v1/b/c");
}

TEST(ReleaseManifest, OnlyHttpsOrLoopbackIsAReleaseURL) {
  EXPECT_FALSE(requireSecureReleaseURL("https://a.test/x"));
  EXPECT_FALSE(requireSecureReleaseURL("http://127.0.0.1:8080/x"));
  EXPECT_EQ(requireSecureReleaseURL("http://a.test/x").Message(),
            "release URL \"http://a.test/x\" must use https");
}

}  // namespace
}  // namespace ombrel::update
