// Every request and reply record of the AI gateway.
#pragma once

#include "engine/gateway/records/content.h"
#include "engine/gateway/records/operation_records.h"
#include "engine/gateway/records/policy_records.h"
#include "engine/gateway/records/resolve_records.h"
