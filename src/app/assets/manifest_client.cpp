#include "app/assets/manifest_client.h"

#include <chrono>

#include "engine/assets/asset_json.h"

namespace ombrel::app {

base::Result<assets::Manifest> HttpAssetManifestClient::FetchAssetManifest(const base::Context& ctx) {
  std::string base = base_url_ ? base_url_() : "";
  while (base.ends_with('/')) base.pop_back();
  auto send = [&](const std::string& token) {
    base::HttpRequest req;
    req.url = base + "/assets/manifest";
    req.bearer_token = token;
    req.timeout = std::chrono::seconds(30);
    req.max_body_bytes = 16u << 20;
    base::SetOmbrelUserAgent(req);
    req.SetHeader(std::string(base::kAppVersionHeader), version_.empty() ? "0.0.0-dev" : version_);
    return http_->Do(ctx, req);
  };
  base::HttpResponse resp = TRY(send(token_ ? token_() : ""));
  if (resp.status == 401 && refresh_) {
    const std::string fresh = TRY(refresh_());
    resp = TRY(send(fresh));
  }
  if (resp.status < 200 || resp.status > 299) {
    return std::unexpected(base::Error::Format("fetch asset manifest: HTTP status {}", resp.status));
  }
  return assets::DecodeManifest(resp.body);
}

}  // namespace ombrel::app
