#include "bindings/aiparse/llm_parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/http/http_client.h"
#include "base/formats/json_encoder.h"
#include "base/files/read_file.h"
#include "base/errors/scope_exit.h"
#include "base/text/unicode.h"
#include "base/http/url.h"
#include "bindings/parsers/capped_file.h"
#include "bindings/aiparse/llm_reply.h"

namespace ombrel::bindings {
namespace {

base::Error SystemError(int err) { return base::Error::New(std::strerror(err)); }

const base::Error& ErrTooLarge() {
  static const base::Error e = base::Error::New("file too large for LLM parsing (max 64KB)");
  return e;
}

// The last element of a POSIX or Windows path.
std::string FileName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

base::Error llmRateLimiter::Check(const std::string& path) {
  std::lock_guard lock(mu_);
  const base::MonoTime now = clock_.Now();
  std::erase_if(last_, [&](const auto& e) { return now - e.second > kLLMParseInterval; });
  if (auto it = last_.find(path); it != last_.end() && now - it->second < kLLMParseInterval) {
    return base::Error::New("rate limited: wait 60s between LLM parse requests");
  }
  return {};
}

void llmRateLimiter::Record(const std::string& path) {
  std::lock_guard lock(mu_);
  last_[path] = clock_.Now();
}

std::shared_ptr<llmRateLimiter> processLLMRateLimiter() {
  static const auto limiter = std::make_shared<llmRateLimiter>(base::SystemClock());
  return limiter;
}

std::shared_ptr<base::HttpDoer> processLLMHttpClient() {
  static const std::shared_ptr<base::HttpDoer> client = std::make_shared<base::HttpClient>();
  return client;
}

base::Result<std::string> readFileCapped(const std::string& path, size_t limit,
                                         const std::vector<std::string>& protected_dirs) {
  // A device, a pipe, a folder or a file of /proc or /sys is never read: it may block, never
  // end or hold the process's secrets; nor is any name (a hard link included) of a file of the
  // configuration folder.
  base::UserFileOptions opts;
  opts.refuse_pseudo_file_systems = true;
  for (const std::string& dir : protected_dirs) {
    if (dir.empty()) continue;
    opts.refused_folders.emplace_back(dir);
    std::vector<base::FileIdentity> ids = base::RegularFileIdentitiesUnder(dir);
    opts.refused.insert(opts.refused.end(), ids.begin(), ids.end());
  }
  auto data = base::ReadUserFile(path, limit, opts);
  if (data) return data;
  const base::Error& err = data.error();
  if (base::As<base::FileTooLargeError>(err)) return base::Fail(ErrTooLarge());
  if (base::Is(err, base::ErrProtectedFile())) {
    return base::Fail(base::Error::New("file is inside the configuration folder"));
  }
  const auto* fs = base::As<base::FileSystemError>(err);
  if (fs && fs->op() == "read") return base::Fail(SystemError(fs->code()));
  return base::Fail(base::Wrap(plainReadError(err), "stat file"));
}

base::Result<std::string> encodeLLMParseRequest(std::string_view content, std::string_view file_name,
                                                std::string_view game_id) {
  base::JsonWriter w;
  w.BeginObject()
      .StringField("file_content", content)
      .StringField("file_name", file_name)
      .StringField("game_id", game_id, base::kOmitEmpty)
      .EndObject();
  return w.Finish();
}

llmParser::llmParser(llmParserOptions options) : opts_(std::move(options)) {
  opts_.appVersion = std::string(base::TrimUnicodeSpace(opts_.appVersion));
  if (!opts_.rateLimiter) opts_.rateLimiter = processLLMRateLimiter();
  if (!opts_.http) opts_.http = processLLMHttpClient();
}

std::unique_ptr<llmParser> NewLLMParser(llmParserOptions options) {
  return std::make_unique<llmParser>(std::move(options));
}

base::Result<BindingMap> llmParser::Parse(const std::string& path) {
  if (base::Error limited = opts_.rateLimiter->Check(path)) return base::Fail(limited);
  std::string content = TRY(readFileCapped(path, kLLMParseFileLimit, opts_.protectedDirs));
  if (content.size() > kLLMParseContentLimit) content.resize(kLLMParseContentLimit);

  base::HttpRequest req;
  req.method = "POST";
  req.url = opts_.baseURL + "/ai-parse-bindings";
  if (base::Error bad = base::CheckTokenTransport(req.url)) return base::Fail(base::Wrap(bad, "build request"));
  req.body = TRY_WRAP(encodeLLMParseRequest(content, FileName(path), opts_.gameID), "build request");
  req.AddHeader("Content-Type", "application/json");
  base::SetOmbrelUserAgent(req);
  req.bearer_token = opts_.accessToken;
  if (!opts_.appVersion.empty()) req.AddHeader(std::string(base::kAppVersionHeader), opts_.appVersion);
  req.timeout = kLLMParseTimeout;
  req.max_body_bytes = kLLMParseReplyLimit;

  base::HttpResponse res = TRY_WRAP(opts_.http->Do(base::Context::Background(), req), "llm request");
  if (res.status != 200) return base::Fail(llmGatewayError(res.status, res.body));
  BindingMap bindings = TRY_WRAP(decodeLLMParseResponse(res.body), "decode response");
  opts_.rateLimiter->Record(path);
  return bindings;
}

}  // namespace ombrel::bindings
