// How the services that observe facts reach product analytics and anonymous statistics: the
// voice engine's analytics collaborator, the account service's statistics, vision's tracker,
// and the action log's hand-on of command outcomes to anonymous statistics.
#pragma once

#include <memory>

#include "app/analytics/service.h"
#include "app/anonymousstatistics/service.h"
#include "app/auth/statistics.h"
#include "app/voiceengine/collaborators.h"
#include "engine/records/action_log_entry.h"

namespace ombrel::program {

struct Services;

std::shared_ptr<app::engineProductAnalytics> EngineProductAnalyticsOf(app::ProductAnalyticsService* analytics);
std::unique_ptr<app::AuthStatistics> AuthStatisticsOf(app::AnonymousStatisticsService* statistics);
app::AnalyticsCommandOutcome AnalyticsOutcomeOf(const engine::CommandOutcome& o);
// JSON object members as property values; other JSON kinds give no properties.
app::AnalyticsProperties AnalyticsPropertiesOf(const nlohmann::json& properties);

// Everything above, set on the services that record (after they all exist).
void WireUsageRecorders(Services& s);

}  // namespace ombrel::program
