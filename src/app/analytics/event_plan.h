// The built-in event plan: every analytics event the application may record, the properties each
// may carry and the rule of each property. The plan is shared with the website and the server,
// so it also names events only they record. Read-only after loading.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::app {

struct productAnalyticsProperty {
  std::string Type;
  int64_t MaximumLength = 0;  // 0: absent
  std::optional<double> Minimum;
  std::optional<double> Maximum;
  std::vector<std::string> Values;
};

struct productAnalyticsDefinition {
  std::string Source;
  std::string Dataset;
  std::string Purpose;
  std::string PropertySet;
};

struct productAnalyticsCatalogueFile {
  int64_t SchemaVersion = 0;
  std::map<std::string, productAnalyticsProperty> Properties;
  std::map<std::string, std::vector<std::string>> PropertySets;
  std::map<std::string, productAnalyticsDefinition> Events;
  std::vector<std::string> Prohibited;

  const productAnalyticsDefinition* Event(std::string_view name) const;
  // Whether the event's property set names the property.
  bool SetIncludes(const productAnalyticsDefinition& def, std::string_view property) const;
};

// The embedded "generated/product-analytics.json".
std::string_view BuiltInProductAnalyticsPlan();

// Decodes a plan; keys it does not name (the "limits" block) are ignored.
base::Result<productAnalyticsCatalogueFile> parseProductAnalyticsCatalogue(std::string_view text);

// The built-in plan. A plan that cannot be read is a faulty build: the process stops with
// "parse product analytics catalogue: ...".
productAnalyticsCatalogueFile mustLoadProductAnalyticsCatalogue();

// The prohibited names lower-cased, so a name is prohibited whatever its letter case.
std::set<std::string> prohibitedAnalyticsNames(const productAnalyticsCatalogueFile& plan);

}  // namespace ombrel::app
