// ombrel-dev auth: drives the account service against a product API for scripted checks.
//   status        restores the stored session and prints the account state
//   login EMAIL   signs in (remembered); the password comes from --password or standard input
//   logout        signs out, here and on the server
//   browser PROVIDER
//                 starts a browser sign-in: prints {"open":URL} instead of opening a browser,
//                 then waits (at most 300 s) for the callback on 127.0.0.1:PORT (--callback-port,
//                 49200 by default)
// UI events are printed as {"event":NAME,"payload":VALUE} lines as they happen; the last line
// is the result. The password is never printed.
#include <termios.h>
#include <unistd.h>

#include <array>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/auth/service.h"
#include "base/formats/bounded_json.h"
#include "ombrel-dev/cli.h"

namespace ombrel::dev {
namespace {

class PrintingEmitter final : public app::EventEmitter {
 public:
  void Emit(std::string_view name, std::string_view payload) override {
    nlohmann::ordered_json line{{"event", name}};
    line["payload"] = base::ParseOrderedJson(payload);
    PrintJsonLine(line);
    std::lock_guard lk(mu_);
    if (name == "ombrel:oauth-success") signed_in_ = true;
    if (name == "ombrel:oauth-error") {
      const auto& p = line["payload"];
      const bool said = p.is_object() && p.contains("message") && p["message"].is_string();
      last_error_ = said ? p["message"].get<std::string>() : "browser sign-in failed";
    }
  }
  // What the browser flow came to, once its callback server has ended: none when it signed
  // in, else the last sign-in error the UI was shown. A stray request to the callback shows
  // one too, but leaves the flow waiting for the genuine callback.
  base::Error Outcome() {
    std::lock_guard lk(mu_);
    if (signed_in_) return {};
    return base::Error::New(last_error_.empty() ? "browser sign-in did not complete"
                                                : last_error_);
  }

 private:
  std::mutex mu_;
  bool signed_in_ = false;
  std::string last_error_;
};

// Prints the address a browser would open, for a script to follow.
class PrintingBrowser final : public platform::BrowserOpener {
 public:
  base::Error OpenURL(const base::Context&, const std::string& url) override {
    if (auto err = platform::CheckBrowserURL(url)) return err;
    PrintJsonLine(nlohmann::ordered_json{{"open", url}});
    return {};
  }
};

// One line from standard input, without echo when it is a terminal.
std::string ReadPassword() {
  const bool tty = ::isatty(STDIN_FILENO);
  termios saved{};
  if (tty) {
    fmt::print(stderr, "password: ");
    std::fflush(stderr);
    ::tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  std::getline(std::cin, line);
  if (tty) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    fmt::print(stderr, "\n");
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

nlohmann::ordered_json Json(const std::string& encoded) {
  return nlohmann::ordered_json::parse(encoded);
}

}  // namespace

int RunAuth(const Command& self, Args args) {
  // Flags anywhere; the rest is the action and its argument.
  auto [flag_args, words] = SplitFlagsAndWords(args);
  static constexpr std::array<std::string_view, 4> kFlags{"api", "config", "password",
                                                          "callback-port"};
  auto flags = ParseFlags(flag_args, kFlags);
  if (!flags) return ReportUsage(self, flags.error().Message());
  auto api = flags->Get("api");
  if (!api) return ReportUsage(self, "--api is required");
  if (words.empty()) return ReportUsage(self, "an action is required");
  const std::string_view action = words[0];
  const size_t want_words = action == "login" || action == "browser" ? 2 : 1;
  if ((action != "status" && action != "login" && action != "logout" && action != "browser") ||
      words.size() != want_words) {
    return ReportUsage(self, fmt::format("unexpected action {:?}", fmt::join(words, " ")));
  }

  std::string password;
  if (action == "login") password = flags->Get("password").value_or("");
  if (action == "login" && !flags->Get("password")) password = ReadPassword();

  app::AuthServiceOptions options;
  options.base_url = *api;
  if (auto config = flags->Get("config")) options.config_dir = *config;
  auto events = std::make_shared<PrintingEmitter>();
  options.events = events;
  options.browser = std::make_shared<PrintingBrowser>();
  if (auto port = flags->Get("callback-port")) {
    unsigned long n = 0;
    try {
      n = std::stoul(*port);
    } catch (const std::exception&) {
    }
    if (n == 0 || n > 65535) return ReportUsage(self, "--callback-port must be 1 to 65535");
    options.oauth_callback_port = static_cast<uint16_t>(n);
  }
  auto service = app::NewAuthService(std::move(options));
  base::CancelableContext shell = base::WithCancel(base::Context::Background());
  service->startup(shell.ctx);
  service->waitForInitialSessionRestore(base::Context::Background());

  int code = kExitOk;
  if (action == "login") {
    app::AuthResult r = service->Login(std::string(words[1]), password);
    PrintJsonLine(Json(app::AuthResultJson(r)));
    if (!r.Success) code = ReportError(self, base::Error::New(r.Error));
  } else if (action == "browser") {
    if (auto err = service->StartOAuth(std::string(words[1]))) {
      code = ReportError(self, err);
    } else {
      // The server ends with the flow: at its terminal callback or its lifetime's end.
      base::CancelableContext limit = base::WithTimeout(
          base::Context::Background(), app::kOAuthFlowLifetime + std::chrono::seconds(10));
      service->waitForOAuthCallbackServer(limit.ctx);
      limit.cancel();
      if (auto err = events->Outcome()) code = ReportError(self, err);
    }
  } else if (action == "logout") {
    app::AuthResult r = service->Logout();
    PrintJsonLine(Json(app::AuthResultJson(r)));
    if (!r.Success) code = ReportError(self, base::Error::New(r.Error));
  }
  PrintJsonLine(Json(app::AuthStateJson(service->GetAuthState())));
  service.reset();  // lets a background sign-out request finish
  shell.cancel();
  return code;
}

namespace {
const CommandRegistration kRegistration{
    Command{"auth",
            "--api URL [--config DIR] [--password PW] [--callback-port PORT] "
            "status|login EMAIL|logout|browser PROVIDER",
    "restore, sign in or sign out against a product API and print the account state",
    RunAuth}};
}  // namespace

}  // namespace ombrel::dev
