// An action-definition document (a user's binding file, a game pack's or a layer's text)
// through the strict reader, the outside-document rules, the merge and the writer. Whatever
// the writer produces must read back as the same document.
#include <cstdint>
#include <string>
#include <string_view>

#include "bindings/definitions/definition_content.h"
#include "bindings/definitions/definition_merge.h"
#include "bindings/definitions/definition_validation.h"
#include "bindings/definitions/definition_yaml_reader.h"
#include "bindings/definitions/definition_yaml_writer.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ombrel::bindings;
  const std::string_view in = ombrel::fuzz::Text(data, size);

  bool only = false;
  auto doc = decodeDefinitionYAML(in, &only);
  ombrel::fuzz::NoteRead(doc);
  if (doc) {
    (void)ValidatePublicDefinition(*doc);
    auto yaml = encodeDefinitionYAML(*doc);
    FUZZ_CHECK(yaml.has_value());
    bool again_only = false;
    auto again = decodeDefinitionYAML(*yaml, &again_only);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again_only);
    FUZZ_CHECK(*again == *doc);
  }

  auto content = parseDefinitionContentLimit("g", in, 3000);
  if (content) {
    FUZZ_CHECK(content->written.size() == content->normalised.size());
    auto text = marshalDefinitionContent("g", content->normalised);
    FUZZ_CHECK(text.has_value());
    auto back = parseDefinitionContentLimit("g", *text, 3000);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(back->normalised == content->normalised);
  }
  (void)parseEffectiveDefinitionContent("g", in);
  (void)MergeDefinitionContents("g", {std::string(in), std::string(in)});
  return 0;
}
