// The vocabulary of key bindings every subsystem shares: one action's input (BindingDef), the
// map of action IDs to bindings (BindingMap), composites of two child actions, the activation
// modes' default hold times and the successive-call policy. The records themselves are the
// engine's, which executes them.
#pragma once

#include <map>
#include <string>

#include "engine/records/binding_def.h"
#include "engine/records/composite_definition.h"
#include "engine/records/effective_action.h"
#include "engine/execution/execution_timings_rules.h"

namespace ombrel::bindings {

using engine::BindingDef;
using engine::CompositeDefinition;
using engine::DefaultHoldDurationMs;
using engine::EffectiveAction;
using engine::NormaliseSuccessiveCalls;

// Action ID to binding; written as an object ordered by action ID in byte order.
using BindingMap = engine::BindingDefMap;

}  // namespace ombrel::bindings
