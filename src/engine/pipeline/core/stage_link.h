// A stage's hold on another stage's face. The stages call one another in both directions, so
// no order of construction hands every stage a built peer; each stage is built first and the
// pipeline binds its links once every stage exists (converting a stage to one of its faces is
// only sound after its construction has begun).
#pragma once

#include <cassert>

namespace ombrel::engine {

template <class Face>
class StageLink {
 public:
  StageLink() = default;
  StageLink(const StageLink&) = delete;
  StageLink& operator=(const StageLink&) = delete;

  // Once, by the pipeline's wiring step.
  void bind(Face& face) {
    assert(face_ == nullptr);
    face_ = &face;
  }
  Face* operator->() const {
    assert(face_ != nullptr);
    return face_;
  }
  Face& operator*() const {
    assert(face_ != nullptr);
    return *face_;
  }

 private:
  Face* face_ = nullptr;
};

}  // namespace ombrel::engine
