// The events the gateway sends over a streaming session, and their validity rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "engine/gateway/gateway_error.h"
#include "engine/gateway/records/records.h"

namespace ombrel::gateway {

inline constexpr size_t kStreamingMaxMessageBytes = 2098176;
inline constexpr size_t kStreamingMaxIDBytes = 128;
inline constexpr int64_t kStreamingMaxEventSeq = 256;

struct StreamEvent {
  int64_t ProtocolVersion = 0;                          // "protocol_version"
  std::string SessionID{};                              // "session_id"
  std::string RequestID{};                              // "request_id"
  int64_t EventSeq = 0;                                 // "event_seq"
  std::string Type{};                                   // "type"
  std::string Lane{};                                   // "lane"
  std::string Stage{};                                  // "stage"
  std::optional<AIResponse> Response{};                 // "response"
  std::optional<GatewayError> Error{};                  // "error"
  std::optional<ResolveClarification> Clarification{};  // "clarification"
  int64_t ClarificationExpiresInMS = 0;                 // "clarification_expires_in_ms"
  // The response held a "commands" member other than null (the typed record cannot tell).
  bool ResponseCommandsPresent = false;
};

// Decodes one text message (unknown keys ignored).
base::Result<StreamEvent> DecodeStreamEvent(std::string_view text);

bool IsTerminalStreamEvent(std::string_view type);

// The rules of one event for a pending request in the given "accepted" state.
bool validStreamEvent(bool accepted, const StreamEvent& e);

// The first message of a connection.
bool validReadyEvent(const StreamEvent& e);

}  // namespace ombrel::gateway
