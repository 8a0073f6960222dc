#include "ombrel/analytics_wiring.h"

#include <nlohmann/json.hpp>

#include "ombrel/services.h"

namespace ombrel::program {
namespace {

class engineAnalytics final : public app::engineProductAnalytics {
 public:
  explicit engineAnalytics(app::ProductAnalyticsService* a) : a_(a) {}
  void RecordStarterPromotion(const std::string& kind) override { a_->RecordStarterPromotion(kind); }
  void RecordFirstVoiceDetected() override { a_->RecordFirstVoiceDetected(); }
  void RecordFirstCommandResolved() override { a_->RecordFirstCommandResolved(); }
  void Track(const std::string& event, const nlohmann::json& properties) override {
    (void)a_->Track(event, AnalyticsPropertiesOf(properties));
  }
  void RecordStarterCacheLifecycle(const std::string& lifecycle) override { a_->RecordStarterCacheLifecycle(lifecycle); }
  void setSelectedSpeechLocale(const std::string& tag) override { a_->setSelectedSpeechLocale(tag); }

 private:
  app::ProductAnalyticsService* a_;
};

class authStatistics final : public app::AuthStatistics {
 public:
  explicit authStatistics(app::AnonymousStatisticsService* s) : s_(s) {}
  void RecordMilestone(const std::string& name, const app::MilestoneProperties& props) override {
    s_->RecordMilestone(name, app::AnalyticsProperties(props.begin(), props.end()));
  }
  void SelectAuthMethod(const std::string& method) override { s_->SelectAuthMethod(method); }
  std::string CurrentAuthMethod() override { return s_->CurrentAuthMethod(); }
  void RecordCurrentAuthMilestone(const std::string& name, const app::MilestoneProperties& props) override {
    s_->RecordCurrentAuthMilestone(name, app::AnalyticsProperties(props.begin(), props.end()));
  }

 private:
  app::AnonymousStatisticsService* s_;
};

}  // namespace

app::AnalyticsCommandOutcome AnalyticsOutcomeOf(const engine::CommandOutcome& o) {
  return {o.Lane,
          o.Outcome,
          o.ErrorCategory,
          o.StarterMatcherKind,
          o.Durations.TimeToActionMs,
          o.Durations.FeedbackStartMs,
          o.Durations.ExecutionMs};
}

app::AnalyticsProperties AnalyticsPropertiesOf(const nlohmann::json& properties) {
  app::AnalyticsProperties out;
  if (!properties.is_object()) return out;
  for (const auto& [k, v] : properties.items()) {
    if (v.is_string()) {
      out[k] = v.get<std::string>();
    } else if (v.is_boolean()) {
      out[k] = v.get<bool>();
    } else if (v.is_number_unsigned()) {
      out[k] = v.get<uint64_t>();
    } else if (v.is_number_integer()) {
      out[k] = v.get<int64_t>();
    } else if (v.is_number_float()) {
      out[k] = v.get<double>();
    } else {
      out[k] = std::monostate{};  // refused by every rule, never converted
    }
  }
  return out;
}

std::shared_ptr<app::engineProductAnalytics> EngineProductAnalyticsOf(app::ProductAnalyticsService* analytics) {
  return std::make_shared<engineAnalytics>(analytics);
}

std::unique_ptr<app::AuthStatistics> AuthStatisticsOf(app::AnonymousStatisticsService* statistics) {
  return std::make_unique<authStatistics>(statistics);
}

void WireUsageRecorders(Services& s) {
  s.voiceEngine->setProductAnalytics(EngineProductAnalyticsOf(s.analytics.get()));
  s.vision.service->setProductAnalytics(
      [a = s.analytics.get()](const std::string& event, const std::map<std::string, std::string>& props) {
        (void)a->Track(event, app::AnalyticsProperties(props.begin(), props.end()));
      });
}

}  // namespace ombrel::program
