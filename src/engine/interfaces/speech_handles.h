// What speech requests carry of the work around them: the "resolving" indicator of the
// command whose reply they are, and the origin of a settings-search reply.
#pragma once

#include <functional>

#include "engine/records/resolve_activity.h"

namespace ombrel::engine {

// A settings-search reply is spoken only while the search that produced it is current.
struct SettingsSearchOrigin {
  std::function<bool()> current;
  bool stillCurrent() const { return !current || current(); }
};

}  // namespace ombrel::engine
