// Every request and reply record of the AI gateway.
#pragma once

#include "engine/gateway/content.h"
#include "engine/gateway/operation_records.h"
#include "engine/gateway/policy_records.h"
#include "engine/gateway/resolve_records.h"
