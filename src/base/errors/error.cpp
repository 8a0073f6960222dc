#include "base/errors/error.h"

namespace ombrel::base {
namespace {

class LeafError final : public ErrorDetail {
 public:
  explicit LeafError(std::string m) : message_(std::move(m)) {}
  std::string Message() const override { return message_; }

 private:
  std::string message_;
};

class WrappedError final : public ErrorDetail {
 public:
  WrappedError(std::string text, Error cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string Message() const override { return text_; }
  std::vector<Error> Causes() const override { return {cause_}; }

 private:
  std::string text_;
  Error cause_;
};

class JoinedError final : public ErrorDetail {
 public:
  explicit JoinedError(std::vector<Error> errs) : errs_(std::move(errs)) {}
  std::string Message() const override {
    std::string out;
    for (size_t i = 0; i < errs_.size(); ++i) {
      if (i) out += '\n';
      out += errs_[i].Message();
    }
    return out;
  }
  std::vector<Error> Causes() const override { return errs_; }

 private:
  std::vector<Error> errs_;
};

}  // namespace

std::vector<Error> ErrorDetail::Causes() const { return {}; }

Error Error::New(std::string message) { return Error(std::make_shared<LeafError>(std::move(message))); }

std::vector<Error> Error::Causes() const { return detail_ ? detail_->Causes() : std::vector<Error>{}; }

Error Wrap(Error cause, std::string_view context) {
  if (!cause) return cause;
  std::string text(context);
  text += ": ";
  text += cause.Message();
  return Error(std::make_shared<WrappedError>(std::move(text), std::move(cause)));
}

Error WrapWithMessage(Error cause, std::string message) {
  if (!cause) return cause;
  return Error(std::make_shared<WrappedError>(std::move(message), std::move(cause)));
}

Error Join(std::vector<Error> errors) {
  std::vector<Error> kept;
  for (auto& e : errors) {
    if (e) kept.push_back(std::move(e));
  }
  if (kept.empty()) return Error();
  if (kept.size() == 1) return std::move(kept.front());
  return Error(std::make_shared<JoinedError>(std::move(kept)));
}

bool Is(const Error& err, const Error& target) {
  if (!err) return !target;
  if (err == target) return true;
  for (const Error& c : err.Causes()) {
    if (Is(c, target)) return true;
  }
  return false;
}

}  // namespace ombrel::base
