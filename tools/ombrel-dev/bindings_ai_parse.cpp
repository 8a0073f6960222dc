#include "ombrel-dev/bindings_ai_parse.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/auth/session/session_file.h"
#include "base/text/version.h"
#include "bindings/parsers/capped_file.h"
#include "base/text/unicode.h"
#include "bindings/binding_service_impl.h"
#include "engine/json/json_records.h"

namespace ombrel::dev {
namespace {

// The bearer of the session stored in the configuration folder, as the account service would
// hand it out; empty when there is none.
std::string StoredAccessToken(const std::string& config_dir) {
  base::Result<std::string> content =
      bindings::readCappedFile((std::filesystem::path(config_dir) / "session.json").string(), 65536);
  if (!content) return {};
  std::shared_ptr<platform::DataProtector> protector = platform::UserDataProtector();
  if (!protector) return {};
  base::Result<app::SessionData> session = app::parsePersistedSession(*content, *protector);
  if (!session) return {};
  std::string token(base::TrimUnicodeSpace(session->APIToken));
  return token.empty() ? std::string(base::TrimUnicodeSpace(session->AccessToken)) : token;
}

}  // namespace

int RunAIParse(const Command& self, Args args) {
  // "--commit" is the one flag without a value.
  std::vector<std::string_view> rest;
  bool commit = false;
  for (std::string_view a : args) {
    if (a == "--commit") {
      commit = true;
    } else {
      rest.push_back(a);
    }
  }
  auto [flag_args, files] = SplitFlagsAndWords(rest);
  static constexpr std::string_view kKnown[] = {"gateway", "config", "game", "token", "profile-id"};
  base::Result<Flags> flags = ParseFlags(flag_args, kKnown);
  if (!flags) return ReportUsage(self, flags.error().Message());
  if (files.size() != 1) return ReportUsage(self, "ai-parse takes one file");
  std::optional<std::string> gateway = flags->Get("gateway");
  std::optional<std::string> config = flags->Get("config");
  if (!gateway || !config) return ReportUsage(self, "--gateway and --config are required");
  const std::string path(files[0]);
  const std::string game = flags->Get("game").value_or("");
  std::string token = flags->Get("token").value_or("");
  if (token.empty()) token = StoredAccessToken(*config);

  bindings::bindingService service(bindings::BindingServiceOptions{
      .configDir = *config, .tokenProvider = [token] { return token; }, .baseURL = *gateway,
      .appVersion = std::string(base::VersionForWire())});
  base::Result<bindings::ParseResult> preview = service.ParseFileLLM(path, game);
  if (!preview) return ReportError(self, preview.error());
  if (!preview->Error.empty()) return ReportError(self, base::Error::New(preview->Error));
  PrintEncodedLine(engine::ToJson(*preview));
  PrintEncodedLine(engine::ToJson(preview->Bindings));
  if (!commit) return kExitOk;
  const std::string profile = flags->Get("profile-id").value_or("");
  if (base::Error e = service.CommitLLMParse(path, game, profile, preview->PreviewID)) {
    return ReportError(self, e);
  }
  PrintJsonLine({{"committed", service.snapshotStore().snapshotPath(path, game).string()}});
  return kExitOk;
}

}  // namespace ombrel::dev
