// The resolver reads a profile's effective actions in the shared engine record.
#pragma once

#include "engine/records/effective_action.h"

namespace ombrel::resolver {

using engine::BindingDef;
using engine::EffectiveAction;
using engine::NormaliseSuccessiveCalls;

}  // namespace ombrel::resolver
