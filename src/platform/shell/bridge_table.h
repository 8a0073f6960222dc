// The objects bound to the UI: each is a name with methods, and each method a handler that
// takes the call's JSON arguments (an array) and returns its JSON result or an error. Services
// add their operations from their own folders; the table keeps the objects in the order they
// were first bound, which is the order the UI lists them in.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::platform {

using BridgeHandler = std::function<base::Result<nlohmann::json>(const nlohmann::json& args)>;

class BridgeTable {
 public:
  // Adds or replaces object.method.
  void Bind(const std::string& object, const std::string& method, BridgeHandler handler);
  // Binds an object with no methods yet, so that it keeps its place in the order.
  void Declare(const std::string& object);
  // The stand-in of an object this build does not have: answers every method of object as long
  // as none is bound. Once a service binds a method, a misspelt one is an unknown method.
  void BindFallback(const std::string& object, BridgeHandler handler);
  // Null when object.method is not bound and object answers no fallback.
  BridgeHandler Find(const std::string& object, const std::string& method) const;
  std::vector<std::string> Objects() const;
  std::vector<std::string> Methods(const std::string& object) const;
  // Runs object.method with args; an unbound pair is the error "unknown method Object.Method".
  // An exception the handler throws is logged and answered as the error
  // "Object.Method: exception: what".
  base::Result<nlohmann::json> Call(const std::string& object, const std::string& method,
                                    const nlohmann::json& args) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> order_;
  std::map<std::string, std::map<std::string, BridgeHandler>> objects_;
  std::map<std::string, BridgeHandler> fallbacks_;
};

}  // namespace ombrel::platform
