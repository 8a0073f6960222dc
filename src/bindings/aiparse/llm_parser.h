// Parsing a binding file of any format with help from the AI gateway ("/ai-parse-bindings").
// One parser is built per request; every parser of the process shares one rate limiter, which
// refuses a file parsed successfully less than 60 s ago.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/time/clock.h"
#include "base/http/http_message.h"
#include "bindings/parsers/parser.h"

namespace ombrel::bindings {

inline constexpr size_t kLLMParseFileLimit = 65536;     // larger files are refused
inline constexpr size_t kLLMParseContentLimit = 49152;  // what is sent of a file
inline constexpr size_t kLLMParseReplyLimit = 65536;
inline constexpr std::chrono::seconds kLLMParseTimeout{30};
inline constexpr std::chrono::seconds kLLMParseInterval{60};

// Per file path (as the caller gave it), the time of its last successful AI parse.
class llmRateLimiter {
 public:
  explicit llmRateLimiter(const base::Clock& clock) : clock_(clock) {}
  // "rate limited: wait 60s between LLM parse requests" while the path's last success is
  // less than 60 s old; drops older entries. Reserves nothing.
  base::Error Check(const std::string& path);
  void Record(const std::string& path);

 private:
  const base::Clock& clock_;
  std::mutex mu_;
  std::map<std::string, base::MonoTime> last_;
};

// The process's one limiter, on the system clock.
std::shared_ptr<llmRateLimiter> processLLMRateLimiter();
// The HTTP client AI parses go through.
std::shared_ptr<base::HttpDoer> processLLMHttpClient();

struct llmParserOptions {
  std::string gameID{};
  std::string accessToken{};
  std::string baseURL{};
  std::string appVersion{};  // trimmed; left out of the request when empty
  // Files below these folders (the configuration folder with the session, the owner key and
  // the caches; the folder of the data-protection key) are never sent.
  std::vector<std::string> protectedDirs{};
  std::shared_ptr<llmRateLimiter> rateLimiter{};  // none: the process's
  std::shared_ptr<base::HttpDoer> http{};         // none: the process's
};

class llmParser final : public Parser {
 public:
  explicit llmParser(llmParserOptions options);
  base::Result<BindingMap> Parse(const std::string& path) override;

 private:
  llmParserOptions opts_;
};

std::unique_ptr<llmParser> NewLLMParser(llmParserOptions options);

// The file's bytes when it is a regular file of at most limit bytes outside protected_dirs:
// "stat file: %w", "not a regular file", "file too large for LLM parsing (max 64KB)",
// "file is inside the configuration folder". It is checked on the opened file itself, so a
// link or a swapped path cannot lead the read elsewhere.
base::Result<std::string> readFileCapped(const std::string& path, size_t limit,
                                         const std::vector<std::string>& protected_dirs = {});

// The request body: {"file_content", "file_name", "game_id" (left out when empty)}; bytes
// that are not UTF-8 go as U+FFFD, one for each.
base::Result<std::string> encodeLLMParseRequest(std::string_view content, std::string_view file_name,
                                                std::string_view game_id);

}  // namespace ombrel::bindings
