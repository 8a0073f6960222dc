#include "engine/gateway/streaming_http.h"

namespace ombrel::gateway {

HTTPStreaming::HTTPStreaming(std::shared_ptr<HTTPClient> client, std::string extra_ca_file)
    : client_(client), rest_(client) {
  StreamingOptions o;
  o.base_url = client_->config().BaseURL;
  o.app_version = client_->config().AppVersion;
  o.tokens = client_->tokens().get();
  o.rest = &rest_;
  o.extra_ca_file = std::move(extra_ca_file);
  sessions_ = std::make_unique<StreamingSessions>(std::move(o));
}

}  // namespace ombrel::gateway
