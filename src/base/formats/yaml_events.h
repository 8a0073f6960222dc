// The events of one YAML text, one at a time, for every reader of YAML from outside (action
// definitions, game packs). libyaml keeps its own stacks; the readers walk the events
// recursively, so the stream itself refuses nesting past a limit.
#pragma once

#include <yaml.h>

#include <cstddef>
#include <string_view>

#include "base/errors/error.h"

namespace ombrel::base {

// Sequences and mappings inside one another; no document of ours comes near it.
inline constexpr size_t kYamlDepthLimit = 64;

class YamlEventStream {
 public:
  // With trickle, the parser is handed the text a byte at a time: libyaml decodes and checks
  // every byte it has been given, so this way nothing after the point it has parsed to is
  // looked at (a later document with bytes it refuses does not fail the first).
  YamlEventStream(std::string_view text, bool trickle = false, size_t depth_limit = kYamlDepthLimit);
  ~YamlEventStream();
  YamlEventStream(const YamlEventStream&) = delete;
  YamlEventStream& operator=(const YamlEventStream&) = delete;

  // The next event; "yaml: line N: <problem>" when the text is not YAML, and
  // "yaml: line N: nesting deeper than 64 levels" at the first sequence or mapping past the
  // limit.
  base::Error Next();

  yaml_event_type_t type() const { return event_.type; }
  size_t line() const { return event_.start_mark.line + 1; }
  const yaml_event_t& event() const { return event_; }

 private:
  static int ReadOneByte(void* data, unsigned char* buffer, size_t size, size_t* size_read);

  std::string_view rest_;
  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool have_event_ = false;
  size_t depth_ = 0;
  size_t depth_limit_;
};

}  // namespace ombrel::base
