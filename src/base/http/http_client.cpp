#include "base/http/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "base/text/trim.h"
#include "base/http/url.h"

namespace ombrel::base {
namespace {

using Clock = std::chrono::steady_clock;

// An easy handle driven by a multi handle of its own: the multi handle's poll can be woken
// from another thread, which the easy interface cannot, and it keeps the connection cache.
struct Handles {
  CURLM* multi = curl_multi_init();
  CURL* easy = curl_easy_init();
  ~Handles() {
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
  }
};

// Lets a context's done-callback wake the poll without outliving the transfer.
struct Waker {
  std::mutex mu;
  CURLM* multi = nullptr;
  void Wake() {
    std::lock_guard lk(mu);
    if (multi) curl_multi_wakeup(multi);
  }
  void Disarm() {
    std::lock_guard lk(mu);
    multi = nullptr;
  }
};

struct Transfer {
  const HttpRequest& req;
  const Context& ctx;
  CURL* easy;
  HttpResponse resp;
  uint64_t received = 0;
  bool too_large = false;
  Error sink_error;
};

bool IsTokenChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}
bool IsToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenChar);
}

std::string LowerFirst(std::string s) {
  if (s.size() >= 2 && s[0] >= 'A' && s[0] <= 'Z' && s[1] >= 'a' && s[1] <= 'z') {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

void FillHead(Transfer& t) {
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  t.resp.status = static_cast<int>(status);
  char* url = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &url);
  t.resp.url = url ? url : t.req.url;
}

size_t OnHeader(char* data, size_t size, size_t n, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  const size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    t->resp.headers.clear();  // a new response begins: an interim one or a redirect's target
    return len;
  }
  if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
    if (!t->resp.headers.empty()) {  // obsolete line folding: continues the previous value
      std::string& v = t->resp.headers.back().value;
      v += ' ';
      v += TrimHeaderValue(line);
    }
    return len;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) {  // the blank line ending the head
    if (t->req.on_head) {
      FillHead(*t);
      t->req.on_head(t->resp);
    }
    return len;
  }
  t->resp.headers.push_back(
      {std::string(TrimHeaderValue(line.substr(0, colon))), std::string(TrimHeaderValue(line.substr(colon + 1)))});
  return len;
}


size_t OnBody(char* data, size_t size, size_t n, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  const size_t len = size * n;
  if (t->req.max_body_bytes && t->received + len > *t->req.max_body_bytes) {
    t->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->received += len;
  if (!t->req.on_body_chunk) {
    t->resp.body.append(data, len);
    return len;
  }
  if (t->resp.status == 0) FillHead(*t);
  if (Error e = t->req.on_body_chunk(t->resp, std::string_view(data, len))) {
    t->sink_error = std::move(e);
    return CURL_WRITEFUNC_ERROR;
  }
  return len;
}

int OnProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(userdata)->ctx.IsDone() ? 1 : 0;
}

class HeaderList {
 public:
  ~HeaderList() { curl_slist_free_all(list_); }
  void Add(const std::string& line) { list_ = curl_slist_append(list_, line.c_str()); }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

Error CheckRequest(const HttpRequest& req) {
  if (!IsToken(req.method)) return Error::Format("invalid method {:?}", req.method);
  for (const HttpHeader& h : req.headers) {
    if (!IsToken(h.name)) return Error::Format("invalid header name {:?}", h.name);
    if (h.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return Error::Format("invalid value for header {:?}", h.name);
    }
  }
  if (req.bearer_token.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return Error::New("invalid bearer token");
  }
  if (req.follow_redirects && req.max_redirects < 0) return Error::New("negative max_redirects");
  return Error();
}

}  // namespace

namespace {

// Adds the extra authority to the handshake's store, after the system's is loaded.
CURLcode AddExtraAuthority(CURL*, void* ssl_ctx, void* path) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (!store || X509_STORE_load_file(store, static_cast<const std::string*>(path)->c_str()) != 1)
    return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

}  // namespace

class HttpClient::Impl {
 public:
  explicit Impl(HttpClientOptions opts) : opts_(std::move(opts)) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  std::unique_ptr<Handles> Acquire() {
    {
      std::lock_guard lk(mu_);
      if (!idle_.empty()) {
        auto h = std::move(idle_.back());
        idle_.pop_back();
        return h;
      }
    }
    auto h = std::make_unique<Handles>();
    if (!h->multi || !h->easy) return nullptr;
    return h;
  }

  // After SetOptions: kept apart because every released handle is reset.
  void SetTrust(CURL* easy) {
    if (opts_.extra_ca_file.empty()) return;
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, AddExtraAuthority);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &opts_.extra_ca_file);
  }

  const HttpClientOptions& options() const { return opts_; }

  void Release(std::unique_ptr<Handles> h) {
    curl_easy_reset(h->easy);
    std::lock_guard lk(mu_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(h));
  }

 private:
  static constexpr size_t kMaxIdle = 8;
  const HttpClientOptions opts_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Handles>> idle_;
};

HttpClient::HttpClient(HttpClientOptions opts) : impl_(std::make_unique<Impl>(std::move(opts))) {}
HttpClient::~HttpClient() = default;

namespace {

void SetOptions(CURL* easy, const HttpRequest& req, const Url& url, long timeout_ms,
                long connect_timeout_ms, HeaderList& headers) {
  curl_easy_setopt(easy, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // A token never follows a redirect from TLS to plain text (curl itself keeps the header
  // from other hosts).
  const bool keep_tls = !req.bearer_token.empty() && url.scheme == "https";
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, keep_tls ? "https" : "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (IsLoopbackHost(url.host)) curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms);
  if (req.follow_redirects) {
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(req.max_redirects));
  }

  const bool has_body =
      !req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
  if (req.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (has_body) {
    // POST stays curl's own so a followed 301/302/303 turns it into a GET.
    if (req.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (req.method != "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (req.max_body_bytes && req.method != "HEAD") {
    // Refuses a declared Content-Length over the cap before any body arrives.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*req.max_body_bytes));
  }

  for (const HttpHeader& hd : req.headers) {
    headers.Add(hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value);
  }
  if (!req.bearer_token.empty()) headers.Add("Authorization: Bearer " + req.bearer_token);
  // An empty value removes what curl would otherwise add on its own.
  if (req.Header("Expect").empty()) headers.Add("Expect:");
  if (req.Header("User-Agent").empty()) headers.Add("User-Agent:");
  if (has_body && req.Header("Content-Type").empty()) headers.Add("Content-Type:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
}

void SetCallbacks(CURL* easy, Transfer& t) {
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  // Stops a transfer that keeps receiving; the waker below covers one that is waiting.
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
}

struct Outcome {
  CURLMcode multi_code = CURLM_OK;
  bool finished = false;  // false: stopped because the context is done
  CURLcode code = CURLE_OK;
  long os_errno = 0;
};

// Drives the transfer until it ends or ctx is done; cancellation wakes the poll at once.
Outcome Run(Handles& h, const Context& ctx) {
  Outcome out;
  curl_multi_add_handle(h.multi, h.easy);
  auto waker = std::make_shared<Waker>();
  waker->multi = h.multi;
  const uint64_t wake_id = ctx.OnDone([waker] { waker->Wake(); });
  for (;;) {
    int running = 0;
    out.multi_code = curl_multi_perform(h.multi, &running);
    if (out.multi_code != CURLM_OK || running == 0 || ctx.IsDone()) break;
    out.multi_code = curl_multi_poll(h.multi, nullptr, 0, 1000, nullptr);
    if (out.multi_code != CURLM_OK) break;
  }
  ctx.RemoveOnDone(wake_id);
  waker->Disarm();

  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(h.multi, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == h.easy) {
      out.code = msg->data.result;
      out.finished = true;
    }
  }
  curl_easy_getinfo(h.easy, CURLINFO_OS_ERRNO, &out.os_errno);
  curl_multi_remove_handle(h.multi, h.easy);
  return out;
}

// The cause of a failed transfer, the context's own error when it ended the exchange.
// caller_deadline: the request's timeout or the context's deadline, whichever came first.
Error FailureCause(const Outcome& o, const Transfer& t, const Context& ctx,
                   std::optional<Clock::time_point> caller_deadline, const char* errbuf) {
  if (o.multi_code != CURLM_OK) return Error::New(curl_multi_strerror(o.multi_code));
  if (!o.finished || o.code == CURLE_ABORTED_BY_CALLBACK) {
    Error e = ctx.Err();
    return e ? e : ContextCanceled();
  }
  if (t.too_large || o.code == CURLE_FILESIZE_EXCEEDED) {
    return WrapWithMessage(BodyTooLarge(), fmt::format("response body exceeds {} bytes",
                                                       t.req.max_body_bytes.value_or(0)));
  }
  if (t.sink_error) return t.sink_error;
  // The caller's deadline has passed; otherwise the client's own limits ended it and curl's
  // words say which ("connection timed out after 10001 milliseconds").
  constexpr auto kTimerSlack = std::chrono::milliseconds(10);  // curl's timer and ours
  if (o.code == CURLE_OPERATION_TIMEDOUT && caller_deadline &&
      Clock::now() + kTimerSlack >= *caller_deadline) {
    Error e = ctx.Err();
    return e ? e : DeadlineExceeded();
  }
  if (o.code == CURLE_TOO_MANY_REDIRECTS) {
    return Error::Format("stopped after {} redirects", t.req.max_redirects);
  }
  if (o.code == CURLE_COULDNT_CONNECT && o.os_errno != 0) {
    return Error::Format("connect: {}",
                         LowerFirst(std::generic_category().message(static_cast<int>(o.os_errno))));
  }
  return Error::New(LowerFirst(errbuf[0] ? errbuf : curl_easy_strerror(o.code)));
}

}  // namespace

Result<HttpResponse> HttpClient::Send(const Context& ctx, const HttpRequest& req) {
  auto fail = [&](const Error& cause) {
    return Fail(Wrapf(cause, "{} {:?}", MethodOp(req.method), req.url));
  };
  if (Error e = ctx.Err()) return fail(e);
  if (Error e = CheckRequest(req)) return fail(e);
  auto url = ParseURL(req.url);
  if (!url) return fail(url.error());
  if (url->scheme != "http" && url->scheme != "https") {
    return fail(Error::Format("unsupported protocol scheme {:?}", url->scheme));
  }

  // The request's own timeout and the context's deadline, whichever comes first.
  std::optional<Clock::time_point> deadline = ctx.Deadline();
  if (req.timeout) {
    auto t = Clock::now() + *req.timeout;
    if (!deadline || t < *deadline) deadline = t;
  }
  long timeout_ms = static_cast<long>(impl_->options().default_timeout.count());
  if (deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    if (left <= 0) return fail(DeadlineExceeded());
    timeout_ms = static_cast<long>(left);
  }
  const long connect_timeout_ms = static_cast<long>(impl_->options().connect_timeout.count());

  std::unique_ptr<Handles> h = impl_->Acquire();
  if (!h) return fail(Error::New("cannot create a curl handle"));
  Transfer t{req, ctx, h->easy, {}, 0, false, {}};
  char errbuf[CURL_ERROR_SIZE] = {};
  HeaderList headers;
  SetOptions(h->easy, req, *url, timeout_ms, connect_timeout_ms, headers);
  impl_->SetTrust(h->easy);
  SetCallbacks(h->easy, t);
  curl_easy_setopt(h->easy, CURLOPT_ERRORBUFFER, errbuf);

  Outcome outcome = Run(*h, ctx);
  if (outcome.finished) FillHead(t);
  impl_->Release(std::move(h));  // resets the handle, which then no longer points at our state

  if (outcome.multi_code == CURLM_OK && outcome.finished && outcome.code == CURLE_OK) {
    return std::move(t.resp);
  }
  return fail(FailureCause(outcome, t, ctx, deadline, errbuf));
}

}  // namespace ombrel::base
