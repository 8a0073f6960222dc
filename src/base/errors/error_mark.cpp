#include "base/errors/error_mark.h"

namespace ombrel::base {
namespace {

class MarkedError final : public ErrorDetail {
 public:
  MarkedError(Error cause, Error mark) : cause_(std::move(cause)), mark_(std::move(mark)) {}
  std::string Message() const override { return cause_.Message(); }
  std::vector<Error> Causes() const override { return {cause_, mark_}; }

 private:
  Error cause_, mark_;
};

}  // namespace

Error Mark(Error cause, const Error& mark) {
  if (!cause) return cause;
  return Error(std::make_shared<MarkedError>(std::move(cause), mark));
}

}  // namespace ombrel::base
