// GET "/assets/manifest" with the account's bearer, retried once after a session refresh on a
// 401; the answer decoded as the asset package's manifest.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/http/http_message.h"
#include "engine/assets/service.h"

namespace ombrel::app {

class HttpAssetManifestClient final : public assets::ManifestClient {
 public:
  HttpAssetManifestClient(std::shared_ptr<base::HttpDoer> http, std::function<std::string()> base_url,
                          std::function<std::string()> token,
                          std::function<base::Result<std::string>()> refresh, std::string version)
      : http_(std::move(http)), base_url_(std::move(base_url)), token_(std::move(token)),
        refresh_(std::move(refresh)), version_(std::move(version)) {}
  base::Result<assets::Manifest> FetchAssetManifest(const base::Context& ctx) override;

 private:
  std::shared_ptr<base::HttpDoer> http_;
  std::function<std::string()> base_url_;
  std::function<std::string()> token_;
  std::function<base::Result<std::string>()> refresh_;
  std::string version_;
};

}  // namespace ombrel::app
