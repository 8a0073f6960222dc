// A stage's hold on another stage's face. The stages call one another in both directions, so
// no order of construction hands every stage a built peer; each stage is built first and the
// pipeline binds its links once every stage exists (converting a stage to one of its faces is
// only sound after its construction has begun).
#pragma once

#include <cassert>
#include <tuple>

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

// Binds each of a stage's links to the face of the stage at the same place; a stage that does not
// offer the face at its place does not compile.
template <class... Faces, class... Stages>
  requires(sizeof...(Faces) == sizeof...(Stages))
void BindLinks(std::tuple<StageLink<Faces>&...> links, Stages&... stages) {
  std::apply([&](StageLink<Faces>&... link) { (link.bind(stages), ...); }, links);
}

}  // namespace ombrel::engine
