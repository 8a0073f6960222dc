#include "bindings/llm_parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/http_client.h"
#include "base/json_encoder.h"
#include "base/scope_exit.h"
#include "base/unicode.h"
#include "base/url.h"
#include "bindings/llm_reply.h"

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

// A bearer travels only over TLS, or in the clear to this machine.
base::Error CheckURL(const std::string& url) {
  auto u = base::ParseURL(url);
  if (!u) return u.error();
  if (u->scheme == "https" || (u->scheme == "http" && base::IsLoopbackHost(u->host))) return {};
  if (u->scheme == "http") {
    return base::Error::New("refusing to send an access token over plain HTTP to a non-loopback host");
  }
  return base::Error::Format("unsupported URL scheme {}", u->scheme);
}

bool IsWithin(const std::filesystem::path& file, const std::filesystem::path& dir) {
  auto f = file.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++f) {
    if (d->empty()) continue;  // a trailing separator
    if (f == file.end() || *f != *d) return false;
  }
  return true;
}

// Where the opened file really lies: no link or renamed folder can hide it.
std::filesystem::path OpenedPath(int fd, const std::string& path) {
  std::error_code ec;
  std::filesystem::path real = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (!ec && real.is_absolute()) return real;
  return std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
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
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Fail(base::Wrap(SystemError(errno), "stat file"));
  // A device, a pipe or a folder is never read: it may block, never end or be a secret.
  if (!S_ISREG(st.st_mode)) return base::Fail(base::Wrap(base::Error::New("not a regular file"), "stat file"));
  if (st.st_size > static_cast<off_t>(limit)) return base::Fail(ErrTooLarge());

  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return base::Fail(SystemError(errno));
  base::ScopeExit close_fd([fd] { ::close(fd); });
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return base::Fail(base::Wrap(SystemError(errno), "stat file"));
  if (!S_ISREG(opened.st_mode) || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    return base::Fail(base::Wrap(base::Error::New("not a regular file"), "stat file"));
  }
  if (!protected_dirs.empty()) {
    const std::filesystem::path opened_path = OpenedPath(fd, path);
    for (const std::string& protected_dir : protected_dirs) {
      if (protected_dir.empty()) continue;
      std::error_code ec;
      const std::filesystem::path dir =
          std::filesystem::weakly_canonical(std::filesystem::absolute(protected_dir, ec), ec);
      if (!dir.empty() && IsWithin(opened_path, dir)) {
        return base::Fail(base::Error::New("file is inside the configuration folder"));
      }
    }
  }

  std::string data;
  char buf[16384];
  while (data.size() <= limit) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(SystemError(errno));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  if (data.size() > limit) return base::Fail(ErrTooLarge());  // grew since it was examined
  return data;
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
  opts_.appVersion = std::string(base::TrimSpace(opts_.appVersion));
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
  if (base::Error bad = CheckURL(req.url)) return base::Fail(base::Wrap(bad, "build request"));
  req.body = TRY_WRAP(encodeLLMParseRequest(content, FileName(path), opts_.gameID), "build request");
  req.AddHeader("Content-Type", "application/json");
  base::SetOmbrelUserAgent(req);
  req.AddHeader("Authorization", "Bearer " + opts_.accessToken);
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
