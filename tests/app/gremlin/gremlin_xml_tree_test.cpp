#include "app/gremlin/xml_tree.h"

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace ombrel::app {
namespace {

std::string RoundTrip(std::string_view in) {
  auto tree = parseXMLTree(in);
  EXPECT_TRUE(tree) << tree.error().Message();
  if (!tree) return "";
  auto out = encodeXMLTree(**tree);
  EXPECT_TRUE(out) << out.error().Message();
  return out ? *out : "";
}

constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

TEST(GremlinXMLTreeTest, WritesTheFixedLayout) {
  struct Case {
    const char* in;
    std::string want;
  } cases[] = {
      {"<a>  x  </a>", "<a>x</a>"},
      {"\xEF\xBB\xBF<profile version=\"14\"/>", "<profile version=\"14\"></profile>"},
      // Declaration, comments and a document type disappear; indentation is always four spaces.
      {"<?xml version=\"1.0\"?>\n<!DOCTYPE p [<!ENTITY e \"x\">]>\n<!-- c --><p b=\"2\" a=\"1\">\n"
       "  <q>1</q><!-- c --><r><s/></r>\n</p>",
       "<p b=\"2\" a=\"1\">\n    <q>1</q>\n    <r>\n        <s></s>\n    </r>\n</p>"},
      // Two text pieces split by a comment stay two nodes, written one after the other.
      {"<a>one<!-- c -->two</a>", "<a>onetwo</a>"},
      // Escapes that a reader decodes to the same text.
      {"<a v=\"&lt;&amp;&quot;\">&lt;b&gt; &amp; <![CDATA[<c>]]></a>",
       "<a v=\"&lt;&amp;&quot;\">&lt;b&gt; &amp;&lt;c&gt;</a>"},
  };
  for (const Case& c : cases) EXPECT_EQ(RoundTrip(c.in), std::string(kDecl) + c.want) << c.in;
}

TEST(GremlinXMLTreeTest, ReadsLeniently) {
  // Unknown entities stay as written, unquoted values are taken, a mismatched end tag closes
  // the open elements up to its own.
  auto tree = parseXMLTree("<p a=1 b='x &nbsp; y'><q><r>t &bogus; u</q><s/></p>");
  ASSERT_TRUE(tree) << tree.error().Message();
  const xmlTreeElement& p = **tree;
  EXPECT_EQ(p.attr("a"), "1");
  EXPECT_EQ(p.attr("b"), "x &nbsp; y");
  ASSERT_NE(p.firstChild("q"), nullptr);
  EXPECT_EQ(p.firstChild("q")->firstChild("r")->text(), "t &bogus; u");
  EXPECT_NE(p.firstChild("s"), nullptr);  // a sibling of q, not a child of r
}

TEST(GremlinXMLTreeTest, ReadErrors) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "empty XML document"},
      {"  \n ", "empty XML document"},
      {"<!-- only -->", "empty XML document"},
      {"</a>", "unexpected closing tag a"},
      {"<a></b>", "unexpected closing tag b"},
      {"<a><b>", "unclosed XML element b"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>",
       "xml: encoding \"ISO-8859-1\" is not supported"},
  };
  for (const Case& c : cases) {
    auto tree = parseXMLTree(c.in);
    ASSERT_FALSE(tree) << c.in;
    EXPECT_EQ(tree.error().Message(), c.want) << c.in;
  }
  EXPECT_TRUE(parseXMLTree("<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>"));
}

// Nested elements as deep as the limit, or further: left open, or closed again.
std::string Nested(size_t depth, bool closed) {
  std::string out = "<profile version=\"14\">";
  for (size_t i = 1; i < depth; ++i) out += "<a>";
  if (!closed) return out;
  for (size_t i = 1; i < depth; ++i) out += "</a>";
  return out + "</profile>";
}

// A file the user picks never takes the application down: nesting past the limit is refused
// as the reader meets it, however deep it goes and whether or not it is closed again.
TEST(GremlinXMLTreeTest, NestingPastTheLimitIsRefused) {
  const std::string refused = "XML elements are nested more than 256 deep";
  for (bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "closed" : "left open");
    for (size_t depth : {size_t{257}, size_t{300000}}) {
      auto tree = parseXMLTree(Nested(depth, closed));
      ASSERT_FALSE(tree) << depth;
      EXPECT_EQ(tree.error().Message(), refused) << depth;
    }
  }
  // At the limit the tree is read, copied, searched and written as usual.
  auto tree = parseXMLTree(Nested(256, true));
  ASSERT_TRUE(tree) << tree.error().Message();
  EXPECT_EQ((*tree)->descendants("a").size(), 255u);
  auto copy = (*tree)->clone();
  auto out = encodeXMLTree(*copy);
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(RoundTrip(*out), *out);
  auto fixture = parseXMLTree(testing::ReadFile(testing::SourceDir() /
                                                "tests/fixtures/gremlin/nested-past-limit.xml"));
  ASSERT_FALSE(fixture);
  EXPECT_EQ(fixture.error().Message(), refused);
}

// Millions of siblings would cost gigabytes of tree before anything else refused them; the
// reader stops at the node bound, elements and texts alike.
TEST(GremlinXMLTreeTest, MoreNodesThanTheBoundAreRefused) {
  const std::string refused = "XML document holds more than 250000 nodes";
  auto siblings = [](size_t n, std::string_view each) {
    std::string doc = "<profile>";
    for (size_t i = 0; i < n; ++i) doc += each;
    return doc + "</profile>";
  };
  // The root is a node too.
  auto at_bound = parseXMLTree(siblings(249'999, "<a/>"));
  ASSERT_TRUE(at_bound) << at_bound.error().Message();
  EXPECT_EQ((*at_bound)->descendants("a").size(), 249'999u);
  for (const std::string& doc : {siblings(250'000, "<a/>"), siblings(3'000'000, "<a/>"),
                                 siblings(125'000, "<a>t</a>")}) {
    auto tree = parseXMLTree(doc);
    ASSERT_FALSE(tree) << doc.size();
    EXPECT_EQ(tree.error().Message(), refused);
  }
}

TEST(GremlinXMLTreeTest, ElementOperations) {
  auto tree = parseXMLTree(
      "<mode><axis id=\"1\"><container><action-set><remap vjoy=\"1\"/></action-set>"
      "<deep><remap vjoy=\"2\"/></deep></container></axis><remap vjoy=\"3\"/></mode>");
  ASSERT_TRUE(tree);
  xmlTreeElement& mode = **tree;
  std::vector<std::string> order;
  for (xmlTreeElement* r : mode.descendants("remap")) order.push_back(r->attr("vjoy"));
  EXPECT_EQ(order, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_TRUE(mode.descendants("mode").empty());

  xmlTreeElement* axis = mode.firstChild("axis");
  axis->setAttr("id", "7");
  axis->setAttr("description", "d");
  ASSERT_EQ(axis->Attr.size(), 2u);
  EXPECT_EQ(axis->Attr[0].Name.Local, "id");
  EXPECT_EQ(axis->Attr[0].Value, "7");
  EXPECT_EQ(axis->Attr[1].Name.Local, "description");

  xmlTreeElement* added = mode.ensureChild("button");
  EXPECT_EQ(mode.ensureChild("button"), added);
  EXPECT_EQ(mode.Children.back().Element.get(), added);

  auto copy = axis->clone();
  copy->firstChild("container")->setText("gone");
  EXPECT_EQ(axis->firstChild("container")->children("action-set").size(), 1u);
  EXPECT_EQ(copy->firstChildText("container"), "gone");
  EXPECT_EQ(mode.firstChildText("missing"), "");

  auto t = xmlTextElem("name", "");
  auto out = encodeXMLTree(*t);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, std::string(kDecl) + "<name></name>");
  EXPECT_FALSE(encodeXMLTree(*xmlElem("")));
}

}  // namespace
}  // namespace ombrel::app
