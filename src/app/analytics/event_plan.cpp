#include "app/analytics/event_plan.h"

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/text/ascii.h"
#include "base/formats/bounded_json.h"

namespace ombrel::app {
namespace {

using nlohmann::json;

std::string TextField(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return "";
  return it->get<std::string>();
}

}  // namespace

const productAnalyticsDefinition* productAnalyticsCatalogueFile::Event(std::string_view name) const {
  auto it = Events.find(std::string(name));
  return it == Events.end() ? nullptr : &it->second;
}

bool productAnalyticsCatalogueFile::SetIncludes(const productAnalyticsDefinition& def,
                                                std::string_view property) const {
  auto it = PropertySets.find(def.PropertySet);
  if (it == PropertySets.end()) return false;
  for (const std::string& p : it->second) {
    if (p == property) return true;
  }
  return false;
}

base::Result<productAnalyticsCatalogueFile> parseProductAnalyticsCatalogue(std::string_view text) {
  try {
    const json doc = TRY(base::DecodeJson(text));
    productAnalyticsCatalogueFile plan;
    if (auto v = doc.find("schemaVersion"); v != doc.end()) plan.SchemaVersion = v->get<int64_t>();
    if (auto props = doc.find("properties"); props != doc.end() && !props->is_null()) {
      for (const auto& [name, d] : props->items()) {
        productAnalyticsProperty p;
        p.Type = TextField(d, "type");
        if (auto m = d.find("maximumLength"); m != d.end() && !m->is_null()) p.MaximumLength = m->get<int64_t>();
        if (auto m = d.find("minimum"); m != d.end() && !m->is_null()) p.Minimum = m->get<double>();
        if (auto m = d.find("maximum"); m != d.end() && !m->is_null()) p.Maximum = m->get<double>();
        if (auto m = d.find("values"); m != d.end() && !m->is_null()) p.Values = m->get<std::vector<std::string>>();
        plan.Properties.emplace(name, std::move(p));
      }
    }
    if (auto sets = doc.find("propertySets"); sets != doc.end() && !sets->is_null()) {
      for (const auto& [name, list] : sets->items()) {
        plan.PropertySets.emplace(name, list.is_null() ? std::vector<std::string>{}
                                                       : list.get<std::vector<std::string>>());
      }
    }
    if (auto events = doc.find("events"); events != doc.end() && !events->is_null()) {
      for (const auto& [name, d] : events->items()) {
        plan.Events.emplace(name, productAnalyticsDefinition{TextField(d, "source"), TextField(d, "dataset"),
                                                             TextField(d, "purpose"), TextField(d, "propertySet")});
      }
    }
    if (auto p = doc.find("prohibitedFields"); p != doc.end() && !p->is_null()) {
      plan.Prohibited = p->get<std::vector<std::string>>();
    }
    return plan;
  } catch (const json::exception& e) {
    return base::Fail(base::Error::New(e.what()));
  }
}

productAnalyticsCatalogueFile mustLoadProductAnalyticsCatalogue() {
  auto plan = parseProductAnalyticsCatalogue(BuiltInProductAnalyticsPlan());
  if (!plan) {
    std::fprintf(stderr, "parse product analytics catalogue: %s\n", plan.error().Message().c_str());
    std::abort();
  }
  return std::move(*plan);
}

std::set<std::string> prohibitedAnalyticsNames(const productAnalyticsCatalogueFile& plan) {
  std::set<std::string> out;
  for (const std::string& name : plan.Prohibited) out.insert(base::ToLowerASCII(name));
  return out;
}

}  // namespace ombrel::app
