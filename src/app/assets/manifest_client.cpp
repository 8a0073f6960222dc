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
  // Every failure is named as the manifest's, so the window can say which list failed.
  base::HttpResponse resp = TRY_WRAP(send(token_ ? token_() : ""), "fetch asset manifest");
  if (resp.status == 401 && refresh_) {
    const std::string fresh = TRY(refresh_());
    resp = TRY_WRAP(send(fresh), "fetch asset manifest");
  }
  if (resp.status < 200 || resp.status > 299) {
    return std::unexpected(base::Error::Format("fetch asset manifest: HTTP status {}", resp.status));
  }
  return TRY_WRAP(assets::DecodeManifest(resp.body), "read asset manifest");
}

}  // namespace ombrel::app
