// What each stage's test seam is made of: a piece of the stage's state by reference, or one of
// its steps as a function of the stage and the step's own parameters (so the call's arguments
// convert, a brace list included, as they do on the stage). Used inside a class the stage
// befriends.
#pragma once

#include <utility>

namespace ombrel::engine {

template <auto M>
struct StageSeamStep;
template <typename S, typename R, typename... A, R (S::*M)(A...)>
struct StageSeamStep<M> {
  static R call(S& s, A... a) { return (s.*M)(std::forward<A>(a)...); }
};
template <typename S, typename R, typename... A, R (S::*M)(A...) const>
struct StageSeamStep<M> {
  static R call(S& s, A... a) { return (s.*M)(std::forward<A>(a)...); }
};

}  // namespace ombrel::engine

#define OMBREL_SEAM_STATE(Stage, name) \
  static auto& name(Stage& s) { return s.name; }
#define OMBREL_SEAM_STEP(Stage, name) \
  static constexpr auto name = &::ombrel::engine::StageSeamStep<&Stage::name>::call;
