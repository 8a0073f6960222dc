#include "ombrel/cache_wiring.h"

namespace ombrel::program {
namespace {

class EngineCacheService final : public app::engineCacheService {
 public:
  explicit EngineCacheService(std::shared_ptr<app::CacheService> cache) : cache_(std::move(cache)) {}
  void SetGuidedCommandDisarmer(std::function<void(const std::string& reason)> disarm) override {
    cache_->SetGuidedCommandDisarmer(std::move(disarm));
  }
  void setEngineCaches(std::shared_ptr<resolver::FastTrackResolver> resolver,
                       std::shared_ptr<resolver::CacheRebuilder> rebuilder,
                       std::shared_ptr<resolver::CacheStore> store) override {
    cache_->Wire(std::move(resolver), std::move(rebuilder), std::move(store));
  }

 private:
  std::shared_ptr<app::CacheService> cache_;
};

}  // namespace

std::shared_ptr<app::engineCacheService> EngineCacheServiceOf(std::shared_ptr<app::CacheService> cache) {
  return std::make_shared<EngineCacheService>(std::move(cache));
}

}  // namespace ombrel::program
