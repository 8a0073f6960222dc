// Objects handed to the GLib loop's thread as a source's data. GLib's own locks order the
// hand-over, but the thread sanitiser does not see them (GLib is not built for it) and would
// take the loop's first read of the object for a race with the thread that made it: the mutex
// here, taken where the object is made and again where the loop takes it, shows it the order.
#pragma once

#include <mutex>
#include <utility>

namespace ombrel::platform {

inline std::mutex& LoopHandoverMutex() {
  static std::mutex mu;
  return mu;
}

// new T(args...), for the loop's thread.
template <typename T, typename... Args>
T* NewForLoop(Args&&... args) {
  std::lock_guard lk(LoopHandoverMutex());
  return new T(std::forward<Args>(args)...);
}

// What NewForLoop made, as the loop's callback or the source's destroy notification takes it.
template <typename T>
T* TakenOnLoop(void* data) {
  std::lock_guard lk(LoopHandoverMutex());
  return static_cast<T*>(data);
}

}  // namespace ombrel::platform
