#include "ombrel/correction_wiring.h"

namespace ombrel::program {
namespace {

class EngineCorrectionService final : public app::engineCorrectionService {
 public:
  explicit EngineCorrectionService(std::shared_ptr<app::CorrectionService> corrections)
      : corrections_(std::move(corrections)) {}
  void setSpeechLocaleProvider(std::function<std::string()> provider) override {
    corrections_->SetSpeechLocaleProvider(std::move(provider));
  }
  void setCorrectionPolicyProvider(PolicyProvider provider) override {
    corrections_->setCorrectionPolicyProvider([provider = std::move(provider)] {
      auto [context, policy] = provider();
      return app::CorrectionPolicy{std::move(context), std::move(policy)};
    });
  }
  void setCorrectionPolicyMutationGate(PolicyMutationGate gate) override {
    corrections_->setCorrectionPolicyMutationGate(std::move(gate));
  }
  void Wire(std::shared_ptr<resolver::FastTrackResolver> resolver, std::shared_ptr<resolver::CorrectionStore> store,
            std::shared_ptr<gateway::Client> gateway) override {
    corrections_->Wire(app::AdaptCorrectionResolver(std::move(resolver)), std::move(store), std::move(gateway));
  }
  void SetActiveProfile(const std::string& profile_id) override { corrections_->SetActiveProfile(profile_id); }

 private:
  std::shared_ptr<app::CorrectionService> corrections_;
};

}  // namespace

std::shared_ptr<app::engineCorrectionService> EngineCorrectionServiceOf(
    std::shared_ptr<app::CorrectionService> corrections) {
  return std::make_shared<EngineCorrectionService>(std::move(corrections));
}

}  // namespace ombrel::program
