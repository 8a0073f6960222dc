#include "platform/shell/bridge_table.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/errors/barrier.h"

namespace ombrel::platform {

void BridgeTable::Declare(const std::string& object) {
  std::lock_guard lk(mu_);
  if (objects_.emplace(object, std::map<std::string, BridgeHandler>{}).second) {
    order_.push_back(object);
  }
}

void BridgeTable::Bind(const std::string& object, const std::string& method,
                       BridgeHandler handler) {
  Declare(object);
  std::lock_guard lk(mu_);
  objects_[object][method] = std::move(handler);
}

void BridgeTable::BindFallback(const std::string& object, BridgeHandler handler) {
  Declare(object);
  std::lock_guard lk(mu_);
  fallbacks_[object] = std::move(handler);
}

BridgeHandler BridgeTable::Find(const std::string& object, const std::string& method) const {
  std::lock_guard lk(mu_);
  auto o = objects_.find(object);
  if (o == objects_.end()) return {};
  if (auto m = o->second.find(method); m != o->second.end()) return m->second;
  if (!o->second.empty()) return {};
  auto f = fallbacks_.find(object);
  return f == fallbacks_.end() ? BridgeHandler{} : f->second;
}

std::vector<std::string> BridgeTable::Objects() const {
  std::lock_guard lk(mu_);
  return order_;
}

std::vector<std::string> BridgeTable::Methods(const std::string& object) const {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  if (auto o = objects_.find(object); o != objects_.end()) {
    for (const auto& [name, _] : o->second) out.push_back(name);
  }
  return out;
}

base::Result<nlohmann::json> BridgeTable::Call(const std::string& object,
                                               const std::string& method,
                                               const nlohmann::json& args) const {
  auto handler = Find(object, method);
  if (!handler) return base::Failf("unknown method {}.{}", object, method);
  // A handler's fault answers its own call with an error; the program goes on.
  try {
    return handler(args);
  } catch (...) {
    return base::Fail(base::Wrap(base::StoppedException("Bridge"), object + "." + method));
  }
}

}  // namespace ombrel::platform
