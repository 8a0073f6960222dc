#include "platform/shell/second_launch_message.h"

#include <nlohmann/json.hpp>

#include "base/formats/bounded_json.h"

namespace ombrel::platform {

using nlohmann::json;

std::string EncodeSecondLaunchMessage(const std::vector<std::string>& args,
                                      const std::string& working_dir) {
  std::string body =
      json{{"args", args}, {"cwd", working_dir}}.dump(-1, ' ', false,
                                                       json::error_handler_t::replace);
  uint32_t n = static_cast<uint32_t>(body.size());
  std::string frame(4, '\0');
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((n >> (8 * i)) & 0xff);
  return frame + body;
}

uint32_t SecondLaunchFrameSize(const char header[4]) {
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<unsigned char>(header[i])) << (8 * i);
  return n;
}

base::Result<SecondLaunchMessage> DecodeSecondLaunchMessage(std::string_view body) {
  if (body.size() > kMaxSecondLaunchMessage) return base::Failf("message too large");
  json doc = base::ParseJson(body);
  if (doc.is_discarded() || !doc.is_object()) return base::Failf("not a JSON object");
  SecondLaunchMessage out;
  auto args = doc.find("args");
  if (args == doc.end() || !args->is_array()) return base::Failf("\"args\" must be an array");
  for (const auto& a : *args) {
    if (!a.is_string()) return base::Failf("\"args\" must hold strings");
    out.args.push_back(a.get<std::string>());
  }
  if (auto cwd = doc.find("cwd"); cwd != doc.end()) {
    if (!cwd->is_string()) return base::Failf("\"cwd\" must be a string");
    out.working_dir = cwd->get<std::string>();
  }
  return out;
}

}  // namespace ombrel::platform
