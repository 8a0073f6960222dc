// ombrel-dev gateway --url URL resolve --text T --profile F.json [--token T]: sends one resolve
// request for the profile and prints the decoded answer, or the gateway's refusal, as one JSON
// line.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/files/read_file.h"
#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"
#include "base/text/version.h"
#include "engine/gateway/http_client.h"
#include "engine/gateway/records/records_json.h"
#include "ombrel-dev/cli.h"
#include "ombrel-dev/fixed_token.h"

namespace ombrel::dev {

namespace {

// Only the profile fields a resolve request carries.
base::Result<gateway::ResolveRequest> ReadProfile(const std::string& path) {
  base::Result<std::string> bytes = base::ReadUserFile(path, kMaxDevInputBytes);
  if (!bytes) return base::Fail(base::Wrapf(bytes.error(), "open profile {}", path));
  nlohmann::json j = TRY_WRAP(base::DecodeJson(*bytes), "profile " + path);
  if (!j.is_object()) return base::Failf("profile {} is not a JSON object", path);
  auto text = [&](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto flag = [&](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() && it->get<bool>();
  };
  gateway::ResolveRequest req;
  req.ProtocolVersion = 1;
  req.RequestPurpose = gateway::kRequestPurposeLiveCommand;
  req.ProfileID = text("id");
  req.ProfileName = text("name");
  req.GameID = text("gameId");
  req.PersonalityID = text("personalityId");
  req.SpeechLocale = text("speechLocale");
  req.ResponseLocale = text("responseLocale");
  req.AddressMeAs = text("addressMeAs");
  req.AllowLongerResponses = flag("allowLongerResponses");
  req.AllowUnverifiedActions = flag("allowUnverifiedActions");
  req.SequencesEnabled = flag("sequencesEnabled");
  if (auto it = j.find("bindings"); it != j.end() && it->is_object()) {
    for (const auto& [id, value] : it->items()) req.Bindings[id] = value.dump();
  }
  return req;
}

template <typename T>
void PrintRecord(const T& v) {
  base::JsonWriter w;
  WriteJson(w, v);
  auto bytes = w.Finish();
  std::fputs(bytes ? bytes->c_str() : "{}", stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace

int RunGateway(const Command& self, Args args) {
  std::vector<std::string_view> rest;
  bool resolve = false;
  for (auto a : args) {
    if (a == "resolve" && !resolve) {
      resolve = true;
      continue;
    }
    rest.push_back(a);
  }
  if (!resolve) return ReportUsage(self, "the operation \"resolve\" is required");
  static constexpr std::string_view kKnown[] = {"url", "text", "profile", "token"};
  auto flags = ParseFlags(rest, kKnown);
  if (!flags) return ReportUsage(self, flags.error().Message());
  auto url = flags->Get("url"), text = flags->Get("text"), profile = flags->Get("profile");
  if (!url || !text || !profile) return ReportUsage(self, "--url, --text and --profile are required");

  auto req = ReadProfile(*profile);
  if (!req) return ReportError(self, req.error());
  req->Transcript = *text;

  gateway::Config cfg = gateway::DefaultConfig();
  cfg.BaseURL = *url;
  cfg.AppVersion = std::string(base::VersionForWire());
  auto client = gateway::NewHTTPClient(cfg, std::make_shared<FixedToken>(flags->Get("token").value_or("")));
  auto ctx = base::WithTimeout(base::Context::Background(), std::chrono::seconds(cfg.TimeoutSeconds));
  auto answer = client->ResolveIntent(gateway::WithResolveOperationBudget(ctx.ctx), *req);
  ctx.cancel();
  if (answer) {
    PrintRecord(*answer);
    return kExitOk;
  }
  if (const auto* g = base::As<gateway::GatewayError>(answer.error())) {
    PrintRecord(*g);
    return kExitFailure;
  }
  return ReportError(self, answer.error());
}

namespace {
const CommandRegistration kRegistration{
    Command{"gateway", "--url URL resolve --text T --profile F.json [--token T]",
    "send one resolve request to the AI gateway and print the answer or its error",
    RunGateway}};
}  // namespace

}  // namespace ombrel::dev
