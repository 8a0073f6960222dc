// The rules every analytics producer shares: the one test of a property value against its plan
// rule, identifier normalisation, random analytics identifiers and their hash, the uploaders'
// retry delay, the traffic class, the privacy epoch step and the mappings to the plan's
// "resolution_source" and "profile_type" values. Free of shared state.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "app/analytics/event_plan.h"
#include "base/errors/error.h"
#include "base/crypto/random.h"

namespace ombrel::app {

// A property value as recorders hand it over. Only int64_t, double and text can pass a rule;
// the other kinds exist so that a wrong kind is refused rather than converted.
using AnalyticsValue = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string>;
using AnalyticsProperties = std::map<std::string, AnalyticsValue>;

bool validProductAnalyticsValue(const AnalyticsValue& value, const productAnalyticsProperty& property);

// Trimmed, cut to maximumLength bytes; "unknown" when empty or holding anything but ASCII
// letters, digits and ". _ : - /".
std::string normaliseAnalyticsIdentifier(std::string_view text, size_t maximumLength);

// A lower-case version-4 UUID from the secure random source.
base::Result<std::string> randomAnalyticsID(base::RandomSource& random = base::SystemRandom());
bool isAnalyticsID(std::string_view text);
// Lower-case hexadecimal SHA-256 of the text: the only form an identifier travels in.
std::string hashAnalyticsIdentifier(std::string_view text);

// 2^n seconds for n failed attempts clamped to 1..10, plus 0 to 255 ms.
std::chrono::nanoseconds analyticsRetryDelay(int64_t failedAttempts,
                                             base::RandomSource& random = base::SystemRandom());

// OMBREL_ANALYTICS_TRAFFIC_CLASS: "internal", "automated", else "external".
std::string configuredAnalyticsTrafficClass();
std::string analyticsTrafficClassOf(std::string_view configured);

// e + 1, except that 0 gives 2 and the largest value gives 1: an epoch is never 0.
uint64_t nextPrivacyEpoch(uint64_t epoch);

// The "resolution_source" of an action-log source, or empty (the property is left out).
std::string analyticsResolutionSource(std::string_view source);
// (profile type, pack ID) of a game ID.
std::pair<std::string, std::string> analyticsProfileType(std::string_view gameID);

}  // namespace ombrel::app
