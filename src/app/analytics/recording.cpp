// The recording side of ProductAnalyticsService: observations, the hand-over to the operations
// worker and the check-and-queue step against the event plan.
#include "app/analytics/service.h"

#include "app/auth/authority_owner.h"
#include "base/text/ascii.h"

namespace ombrel::app {
namespace {

constexpr const char* kSpeechLocales[] = {"", "en-US", "fr-FR", "es-ES", "de-DE", "it-IT", "pt-BR"};

const base::Error& ErrUnapprovedEvent() {
  static const base::Error e = base::Error::New("unapproved pseudonymous product analytics event");
  return e;
}
const base::Error& ErrProhibitedProperty() {
  static const base::Error e = base::Error::New("prohibited product analytics property");
  return e;
}
const base::Error& ErrUnapprovedProperty() {
  static const base::Error e = base::Error::New("unapproved product analytics property");
  return e;
}
const base::Error& ErrInvalidProperty() {
  static const base::Error e = base::Error::New("invalid product analytics property");
  return e;
}

std::string PerformanceBucket(std::chrono::nanoseconds d) {
  if (d < std::chrono::seconds(1)) return "lt_1s";
  if (d < std::chrono::seconds(2)) return "1_2s";
  if (d < std::chrono::seconds(5)) return "2_5s";
  return "gt_5s";
}

bool SignedIn(const AnalyticsAuthority& a) {
  return a && a->ready && !a->owner.empty() && a->owner != "pending" && a->owner != "guest";
}

}  // namespace

std::pair<uint64_t, bool> ProductAnalyticsService::beginProductAnalyticsObservationGeneration() {
  if (!asyncDispatch_) {
    std::lock_guard lk(mu_);
    const bool granted = enabled_ && (!usageAllowed_ || usageAllowed_());
    return {enabledGeneration_, granted};
  }
  const uint64_t g = asyncGeneration_;
  if (!asyncEnabled_) return {0, false};
  if (!usagePermitted()) return {0, false};
  if (!asyncEnabled_ || asyncGeneration_ != g) return {0, false};
  return {g, true};
}

productAnalyticsObservation ProductAnalyticsService::newProductAnalyticsObservation(uint64_t generation,
                                                                                    const std::string& accountState) {
  const uint32_t code = speechLocaleCode_;
  return productAnalyticsObservation{generation, analyticsTimestamp(Now()), accountState,
                                     code < 7 ? kSpeechLocales[code] : ""};
}

std::pair<productAnalyticsObservation, bool> ProductAnalyticsService::beginProductAnalyticsObservation() {
  auto [g, granted] = beginProductAnalyticsObservationGeneration();
  if (!granted) return {{}, false};
  std::function<AnalyticsAuthority()> authority;
  {
    std::lock_guard lk(mu_);
    authority = usageAuthority_;
  }
  const AnalyticsAuthority current = authority ? authority() : nullptr;
  return {newProductAnalyticsObservation(g, SignedIn(current) ? "authenticated" : "accountless"), true};
}

std::pair<productAnalyticsObservation, bool> ProductAnalyticsService::beginProductAnalyticsObservationForAuthority(
    const AnalyticsAuthority& given) {
  if (!given || !given->ready) return {{}, false};
  auto [g, granted] = beginProductAnalyticsObservationGeneration();
  if (!granted) return {{}, false};
  std::function<AnalyticsAuthority()> authority;
  {
    std::lock_guard lk(mu_);
    authority = usageAuthority_;
  }
  // The current snapshot, or a later one of the same owner (a new session generation): an
  // account change since makes it stale.
  if (authority) {
    const AnalyticsAuthority current = authority();
    if (current != given && (!current || !sameAuthorityOwner(*current, *given))) return {{}, false};
  }
  return {newProductAnalyticsObservation(g, SignedIn(given) ? "authenticated" : "accountless"), true};
}

base::Error ProductAnalyticsService::Track(const std::string& name, const AnalyticsProperties& properties) {
  auto [observation, granted] = beginProductAnalyticsObservation();
  if (!granted) return {};
  return trackObserved(name, properties, observation);
}

AnalyticsProperties ProductAnalyticsService::observedProperties(const std::string& name, AnalyticsProperties props,
                                                                const productAnalyticsObservation& observation) const {
  // These two come only from the observation.
  props.erase("speech_locale");
  props.erase("account_state");
  if (const productAnalyticsDefinition* def = catalogue_.Event(name);
      def && catalogue_.SetIncludes(*def, "speech_locale") && !observation.speechLocale.empty()) {
    props["speech_locale"] = observation.speechLocale;
  }
  return props;
}

base::Error ProductAnalyticsService::trackObserved(const std::string& name, const AnalyticsProperties& properties,
                                                   const productAnalyticsObservation& observation) {
  AnalyticsProperties props = observedProperties(name, properties, observation);
  productAnalyticsOperation op;
  op.kind = productAnalyticsOperationKind::productAnalyticsOperationTrack;
  op.generation = observation.generation;
  op.name = name;
  op.properties = std::move(props);
  op.observation = observation;
  (void)enqueueOperation(std::move(op));
  return {};
}

base::Error ProductAnalyticsService::trackSynchronously(const std::string& name,
                                                        const AnalyticsProperties& properties,
                                                        const productAnalyticsObservation& observation) {
  {
    std::lock_guard lk(mu_);
    if (!enabled_ || observation.generation != enabledGeneration_) return {};
    if (base::Error err = ensureInstallationIDLocked()) return err;
    const productAnalyticsDefinition* def = catalogue_.Event(name);
    if (!def || def->Source != "client" || def->Purpose != "optional_product") return ErrUnapprovedEvent();
    for (const auto& [key, value] : properties) {
      if (prohibited_.count(base::ToLowerASCII(key))) return ErrProhibitedProperty();
      if (!catalogue_.SetIncludes(*def, key)) return ErrUnapprovedProperty();
      auto rule = catalogue_.Properties.find(key);
      if (rule == catalogue_.Properties.end() || !validProductAnalyticsValue(value, rule->second)) {
        return ErrInvalidProperty();
      }
    }
    AnalyticsProperties props = properties;
    if (catalogue_.SetIncludes(*def, "app_version")) props["app_version"] = normaliseAnalyticsIdentifier(appVersion_, 40);
    if (catalogue_.SetIncludes(*def, "traffic_class")) props["traffic_class"] = trafficClass_;
    if (catalogue_.SetIncludes(*def, "account_state")) props["account_state"] = observation.accountState;
    if (catalogue_.SetIncludes(*def, "sequence_number")) props["sequence_number"] = ++state_.SequenceNumber;
    auto id = nextID();
    if (!id) return id.error();
    appendQueuedEventLocked({name, *id, observation.occurredAt, std::move(props), 0, ""});
    persistQueueLocked();
  }
  wake_.Notify();
  return {};
}

void ProductAnalyticsService::appendQueuedEventLocked(queuedProductAnalyticsEvent event) {
  queue_.push_back(std::move(event));
  if (queue_.size() > kMaximumQueueEvents) {
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(queue_.size() - kMaximumQueueEvents));
  }
}

base::Error ProductAnalyticsService::recordPerformanceObserved(const std::string& metric,
                                                               std::chrono::nanoseconds duration,
                                                               const productAnalyticsObservation& observation) {
  const int64_t ms = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
  return trackObserved("client_performance_measured",
                       {{"metric", normaliseAnalyticsIdentifier(metric, 64)},
                        {"duration_ms", ms},
                        {"performance_bucket", PerformanceBucket(duration)},
                        {"result", std::string("success")}},
                       observation);
}

}  // namespace ombrel::app
