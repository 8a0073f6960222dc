// The product's notification replies, as the gateway sends them: the first byte picks the
// status, the rest is the body. Any reply gives a list or an error, and each notification
// passes to the UI as the server wrote it.
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/notifications/notification_service.h"
#include "fuzz_check.h"
#include "platform/notify/toaster.h"

namespace {

using namespace ombrel;

class ReplyDoer final : public base::HttpDoer {
 public:
  int status = 200;
  std::string body;

 protected:
  base::Result<base::HttpResponse> Send(const base::Context&, const base::HttpRequest& req) override {
    return base::HttpResponse{status, {}, body, req.url};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const auto http = std::make_shared<ReplyDoer>();
  static const auto toaster = std::make_shared<platform::RecordingToaster>();
  static app::NotificationService service{{app::NotificationAccount{
                                               [] { return app::authSessionOrigin{"tok", 1, false}; },
                                               [] { return std::string("tok"); }},
                                           {},
                                           http,
                                           [] { return std::string("https://gw.example/v1"); },
                                           "0.46.25",
                                           toaster,
                                           nullptr}};
  static constexpr int kStatuses[] = {200, 204, 400, 401, 403, 404, 426, 500};
  http->status = kStatuses[data[0] % 8];
  http->body = std::string(fuzz::Text(data + 1, size - 1));
  auto fetched = service.FetchNotifications();
  if (fetched) {
    FUZZ_CHECK(fetched->ToJson()["data"].size() == fetched->Data.size());
    for (const app::OmbrelNotification& n : fetched->Data) {
      (void)n.ID();
      (void)n.Message();
    }
    (void)fetched->ToJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  (void)service.FetchLoginNotifications();
  (void)service.MarkSeen({"a", "b"});
  service.pollOnce();
  return 0;
}
