// The nesting limits of the YAML events and of XML documents, which every reader of those
// formats from outside goes through.
#include <gtest/gtest.h>

#include <string>

#include "base/formats/xml_depth.h"
#include "base/formats/yaml_events.h"

namespace ombrel::base {
namespace {

// The first error of the stream, or "" at its end.
std::string FirstError(const std::string& text) {
  YamlEventStream ev(text);
  for (;;) {
    if (base::Error err = ev.Next()) return err.Message();
    if (ev.type() == YAML_STREAM_END_EVENT) return "";
  }
}

TEST(YamlEventStream, RefusesNestingPastTheLimit) {
  auto flow = [](size_t levels) { return "a: " + std::string(levels, '[') + std::string(levels, ']'); };
  auto block = [](size_t levels) {
    std::string s;
    for (size_t i = 0; i < levels; ++i) s += std::string(i * 2, ' ') + "- \n";
    return s;
  };
  EXPECT_EQ(FirstError(flow(kYamlDepthLimit - 1)), "");  // the mapping is the first level
  EXPECT_EQ(FirstError(flow(kYamlDepthLimit)), "yaml: line 1: nesting deeper than 64 levels");
  EXPECT_EQ(FirstError(flow(1u << 19)), "yaml: line 1: nesting deeper than 64 levels");
  EXPECT_EQ(FirstError(block(kYamlDepthLimit)), "");
  EXPECT_EQ(FirstError(block(kYamlDepthLimit + 1)), "yaml: line 65: nesting deeper than 64 levels");
  // Levels closed again do not count.
  std::string wide = "a:\n";
  for (int i = 0; i < 1000; ++i) wide += "  - " + std::string(40, '[') + std::string(40, ']') + "\n";
  EXPECT_EQ(FirstError(wide), "");
}

TEST(XmlDepth, RefusesNestingPastTheLimit) {
  auto nested = [](size_t levels) {
    std::string s;
    for (size_t i = 0; i < levels; ++i) s += "<a x=\"1\">";
    s += "text";
    for (size_t i = 0; i < levels; ++i) s += "</a>";
    return s;
  };
  const struct {
    const char* what;
    std::string xml;
    std::string error;
  } cases[] = {
      // The text inside the deepest element is one level more.
      {"at the limit", nested(base::kXmlDepthLimit - 1), ""},
      {"one past", nested(base::kXmlDepthLimit), "XML nesting deeper than 256 levels"},
      {"1 MiB", nested((1u << 20) / 13), "XML nesting deeper than 256 levels"},
      {"wide", "<r>" + [] {
         std::string s;
         for (int i = 0; i < 5000; ++i) s += "<a><b/></a>";
         return s;
       }() + "</r>", ""},
  };
  for (const auto& c : cases) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(c.xml.data(), c.xml.size())) << c.what;
    EXPECT_EQ(base::CheckXmlDepth(doc).Message(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace ombrel::base
