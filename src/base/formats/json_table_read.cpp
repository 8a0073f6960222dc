#include "base/formats/json_table_read.h"

namespace ombrel::base {

Error JsonFieldRefusal(std::string_view key, JsonWant want) {
  switch (want) {
    case JsonWant::kString: return Error::Format("{}: not a string", key);
    case JsonWant::kBool: return Error::Format("{}: not a boolean", key);
    case JsonWant::kInteger: return Error::Format("{}: not an integer", key);
    case JsonWant::kNumber: return Error::Format("{}: not a number", key);
    case JsonWant::kList: return Error::Format("{}: not a list", key);
    case JsonWant::kObject: break;
  }
  return Error::Format("{}: not an object", key);
}

}  // namespace ombrel::base
