#include "base/errors/error_reason.h"

#include <map>
#include <mutex>

#include "base/errors/error_mark.h"

namespace ombrel::base {
namespace {

// One sentinel per reason, made on first use and kept, so reasons are told apart by identity.
struct Reasons {
  std::mutex mu;
  std::map<std::string, Error, std::less<>> sentinels;
};

Reasons& reasons() {
  static Reasons* r = new Reasons();
  return *r;
}

}  // namespace

Error WithReason(Error cause, std::string_view reason) {
  if (!cause || reason.empty()) return cause;
  Reasons& r = reasons();
  Error sentinel;
  {
    std::lock_guard lk(r.mu);
    auto it = r.sentinels.find(reason);
    if (it == r.sentinels.end()) {
      it = r.sentinels.emplace(std::string(reason), Error::New(std::string(reason))).first;
    }
    sentinel = it->second;
  }
  return Mark(std::move(cause), sentinel);
}

std::string ReasonOf(const Error& err) {
  if (!err) return "";
  // Breadth first, so the outermost reason wins over one deeper down.
  std::vector<Error> level{err};
  Reasons& r = reasons();
  while (!level.empty()) {
    std::vector<Error> next;
    for (const Error& e : level) {
      {
        std::lock_guard lk(r.mu);
        for (const auto& [name, sentinel] : r.sentinels) {
          if (e == sentinel) return name;
        }
      }
      for (Error c : e.Causes()) next.push_back(std::move(c));
    }
    level = std::move(next);
  }
  return "";
}

}  // namespace ombrel::base
