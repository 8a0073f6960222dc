// The sign-in callback as the browser (or a deep link) delivers it: an HTTP request with the
// fuzzed query to the account service's own loopback callback server, during a browser sign-in
// whose state is known, then the ticket exchange against the fuzzed answer of the product API.
//
// Input: the query (without "?"), a line feed, then the exchange's answer body.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "app/auth/signin/oauth.h"
#include "app/auth/service.h"
#include "base/time/fake_clock.h"
#include "fuzz_check.h"

namespace {

using namespace ombrel;

// Zero bytes: every flow's state is "v2.AAAA…" (43 "A"s), which the seeds carry.
class ZeroRandom final : public base::RandomSource {
 public:
  base::Result<std::string> Bytes(size_t n) override { return std::string(n, '\0'); }
};

class ExchangeApi final : public base::HttpDoer {
 public:
  base::Result<base::HttpResponse> Send(const base::Context&, const base::HttpRequest& req) override {
    base::HttpResponse r;
    r.status = 200;
    {
      std::lock_guard lock(mu_);
      r.body = req.url.find("/exchange") != std::string::npos ? exchange_ : "{}";
    }
    if (req.on_head) req.on_head(r);
    if (req.on_body_chunk) {
      TRY(req.on_body_chunk(r, r.body));
      r.body.clear();
    }
    return r;
  }
  void SetExchange(std::string body) {
    std::lock_guard lock(mu_);
    exchange_ = std::move(body);
  }

 private:
  std::mutex mu_;
  std::string exchange_;
};

uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  FUZZ_CHECK(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
  FUZZ_CHECK(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// One request on its own connection; the answer is read to the end and dropped. A server
// restarted within microseconds of the last one's stop can miss a connection (the server
// library's stop races with its accept loop): that is this harness's pace, not a finding.
void Get(uint16_t port, std::string_view query) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return;
  }
  const std::string request = std::string("GET ") + std::string(app::kOAuthCallbackPath) + "?" +
                              std::string(query) +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  (void)!::write(fd, request.data(), request.size());
  char buf[4096];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
  ::close(fd);
}

struct Fixture {
  Fixture() {
    std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string dir = base + "/ombrel-fuzz-callback-XXXXXX";
    FUZZ_CHECK(mkdtemp(dir.data()) != nullptr);
    ombrel::fuzz::RemovedAtExit(dir);
    app::AuthServiceOptions o;
    o.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    o.base_url = "https://api.ombrel.test";
    o.config_dir = std::filesystem::path(dir) / "config";
    o.http = api;
    o.clock = &clock;
    o.protector = std::make_shared<platform::DataProtector>(std::filesystem::path(dir) / "protect");
    o.random = &random;
    o.oauth_callback_port = port;
    service = app::NewAuthService(std::move(o));
    service->startup(shell.ctx);
    service->waitForInitialSessionRestore(base::Context::Background());
  }
  std::shared_ptr<ExchangeApi> api = std::make_shared<ExchangeApi>();
  base::FakeClock clock;
  ZeroRandom random;
  uint16_t port = FreePort();
  base::CancelableContext shell = base::WithCancel(base::Context::Background());
  std::unique_ptr<app::AuthService> service;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  ombrel::fuzz::WithoutPerInputLeakCheck(argc, argv);
  return 0;
}

namespace {

Fixture* fixture = nullptr;

// The service lives to the end (its tasks outlast any input), and ends before the leak check at
// exit: a sign-in still under way would otherwise be reported for what its callback server holds.
// Handlers registered at exit run last-first, so this one runs before the sanitiser's.
void EndServiceAtExit() {
  if (fixture) fixture->service.reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture* f = [] {
    fixture = new Fixture;
    std::atexit(EndServiceAtExit);
    return fixture;
  }();
  const auto [query, exchange] = fuzz::SplitLine(fuzz::Text(data, size));
  f->api->SetExchange(std::string(exchange));
  (void)f->service->CancelOAuth();
  if (f->service->StartOAuth("google")) return 0;
  Get(f->port, query);
  return 0;
}
