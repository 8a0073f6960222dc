#include "base/formats/yaml_events.h"

#include "base/formats/nesting_refusal.h"

namespace ombrel::base {

YamlEventStream::YamlEventStream(std::string_view text, bool trickle, size_t depth_limit)
    : rest_(text), depth_limit_(depth_limit) {
  yaml_parser_initialize(&parser_);
  if (trickle) {
    yaml_parser_set_input(&parser_, &YamlEventStream::ReadOneByte, this);
  } else {
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
  }
}

YamlEventStream::~YamlEventStream() {
  if (have_event_) yaml_event_delete(&event_);
  yaml_parser_delete(&parser_);
}

base::Error YamlEventStream::Next() {
  if (have_event_) yaml_event_delete(&event_);
  have_event_ = false;
  if (!yaml_parser_parse(&parser_, &event_)) {
    const char* problem = parser_.problem ? parser_.problem : "unknown error";
    return base::Error::Format("yaml: line {}: {}", parser_.problem_mark.line + 1, problem);
  }
  have_event_ = true;
  switch (event_.type) {
    case YAML_SEQUENCE_START_EVENT:
    case YAML_MAPPING_START_EVENT:
      if (++depth_ > depth_limit_) {
        return base::RefusedNesting(
            base::Error::Format("yaml: line {}: nesting deeper than {} levels", line(), depth_limit_));
      }
      break;
    case YAML_SEQUENCE_END_EVENT:
    case YAML_MAPPING_END_EVENT:
      if (depth_ > 0) --depth_;
      break;
    default: break;
  }
  return {};
}

int YamlEventStream::ReadOneByte(void* data, unsigned char* buffer, size_t size, size_t* size_read) {
  auto* self = static_cast<YamlEventStream*>(data);
  *size_read = 0;
  if (size == 0 || self->rest_.empty()) return 1;
  buffer[0] = static_cast<unsigned char>(self->rest_.front());
  self->rest_.remove_prefix(1);
  *size_read = 1;
  return 1;
}

}  // namespace ombrel::base
