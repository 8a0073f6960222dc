// Answers of the product API's account endpoints, through the account service's own calls:
// sign-in, sign-up, e-mail codes, the session check, the account summary, e-mail preferences
// and the diagnostic-privacy pages. Each input signs in against well-formed answers, makes one
// call that gets the fuzzed answer, then signs out.
//
// Input: one byte choosing the call, one byte choosing the status, then the body.
#include <cstdlib>
#include <stdlib.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>

#include "app/auth/service.h"
#include "base/time/fake_clock.h"
#include "fuzz_check.h"

namespace {

using namespace ombrel;

// Well-formed answers while signing in and out; the fuzzed answer in between.
class ProductApi final : public base::HttpDoer {
 public:
  base::Result<base::HttpResponse> Send(const base::Context&, const base::HttpRequest& req) override {
    base::HttpResponse r = Reply(req);
    // Delivered as a transport does: the head, then the body in two pieces where asked.
    if (req.on_head) req.on_head(r);
    if (req.on_body_chunk) {
      const std::string body = std::move(r.body);
      r.body.clear();
      const size_t half = body.size() / 2;
      TRY(req.on_body_chunk(r, std::string_view(body).substr(0, half)));
      TRY(req.on_body_chunk(r, std::string_view(body).substr(half)));
    }
    return r;
  }
  void Fuzzed(base::HttpResponse reply) {
    std::lock_guard lock(mu_);
    fuzzed_ = true;
    fuzzed_reply_ = std::move(reply);
  }
  void WellFormed() {
    std::lock_guard lock(mu_);
    fuzzed_ = false;
  }

 private:
  base::HttpResponse Reply(const base::HttpRequest& req) {
    std::lock_guard lock(mu_);
    if (fuzzed_) return fuzzed_reply_;
    base::HttpResponse r;
    r.status = 200;
    if (req.url.find("/v1/auth/login") != std::string::npos) {
      r.body = R"({"token":"tok-1","user":{"id":"user-1","email":"ada@example.com","name":"Ada"}})";
    } else if (req.url.find("/v1/auth/session") != std::string::npos) {
      r.headers = {{"Set-Auth-Jwt", "jwt-1"}};
      r.body = R"({"session":{"token":"tok-1","expiresAt":"2024-01-08T00:00:00.000Z","userId":"user-1","id":"s"},)"
               R"("user":{"id":"user-1","email":"ada@example.com","name":"Ada"}})";
    } else {
      r.body = "{}";
    }
    return r;
  }

  std::mutex mu_;
  bool fuzzed_ = false;
  base::HttpResponse fuzzed_reply_;
};

struct Fixture {
  Fixture() {
    // Sign-ins write the session file: a memory file system keeps that cheap where there is one.
    std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string dir = base + "/ombrel-fuzz-auth-XXXXXX";
    FUZZ_CHECK(mkdtemp(dir.data()) != nullptr);
    ombrel::fuzz::RemovedAtExit(dir);
    app::AuthServiceOptions o;
    o.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    o.base_url = "https://api.ombrel.test";
    o.config_dir = std::filesystem::path(dir) / "config";
    o.http = api;
    o.clock = &clock;
    o.protector = std::make_shared<platform::DataProtector>(std::filesystem::path(dir) / "protect");
    service = app::NewAuthService(std::move(o));
    service->startup(shell.ctx);
    service->waitForInitialSessionRestore(base::Context::Background());
  }
  std::shared_ptr<ProductApi> api = std::make_shared<ProductApi>();
  base::FakeClock clock;
  base::CancelableContext shell = base::WithCancel(base::Context::Background());
  std::unique_ptr<app::AuthService> service;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  ombrel::fuzz::WithoutPerInputLeakCheck(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr std::array<int, 8> kStatus = {200, 200, 201, 400, 401, 403, 429, 500};
  static Fixture* f = [] {
    auto* made = new Fixture;  // lives to the end: its tasks outlast any input
    // Ended first at exit, so no sign-out task is still in flight when the leak check runs.
    std::atexit([] { f->service.reset(); });
    return made;
  }();
  if (size < 2) return 0;
  app::AuthService& s = *f->service;
  f->api->WellFormed();
  const app::AuthResult signed_in = s.Login("ada@example.com", "correct horse");
  if (!signed_in.Success) fprintf(stderr, "sign-in: %s\n", signed_in.Error.c_str());
  FUZZ_CHECK(signed_in.Success);

  base::HttpResponse reply;
  reply.status = kStatus[data[1] % kStatus.size()];
  reply.body = std::string(fuzz::Text(data + 2, size - 2));
  reply.headers = {{"Set-Auth-Jwt", reply.body.substr(0, 16)}, {"Retry-After", "1"}};
  f->api->Fuzzed(std::move(reply));
  switch (data[0] % 12) {
    case 0: (void)s.Login("ada@example.com", "correct horse"); break;
    case 1: (void)s.Register("bo@example.com", "correct horse"); break;
    case 2: (void)s.VerifyEmailCode("ada@example.com", "123456"); break;
    case 3: (void)s.RequestPasswordReset("ada@example.com"); break;
    case 4: (void)s.refreshTokenInternal("tok-1"); break;
    case 5: (void)s.GetAccountSummary(); break;
    case 6: (void)s.GetEmailPreferences(); break;
    case 7: (void)s.UpdateEmailPreferences(true, false); break;
    case 8: (void)s.GetDiagnosticPrivacy(); break;
    case 9: (void)s.ObjectToDiagnosticReview(); break;
    case 10: (void)s.GetDiagnosticRecords(); break;
    default: (void)s.EraseDiagnosticRecords(); break;
  }
  f->api->WellFormed();
  (void)s.Logout();
  return 0;
}
