#include "engine/gateway/streaming/streaming_event.h"

#include <array>
#include <nlohmann/json.hpp>
#include <set>

#include "base/formats/bounded_json.h"
#include "base/time/time.h"
#include "engine/gateway/records/records_json.h"

namespace ombrel::gateway {

namespace {

bool LengthIn(std::string_view s, size_t lo, size_t hi) { return s.size() >= lo && s.size() <= hi; }

template <size_t N>
bool OneOf(std::string_view s, const std::array<std::string_view, N>& set) {
  for (std::string_view v : set) {
    if (s == v) return true;
  }
  return false;
}

constexpr std::array<std::string_view, 3> kLanes{"action", "lookup", "communication"};
constexpr std::array<std::string_view, 3> kStages{"resolving", "retrieving", "synthesising"};
constexpr std::array<std::string_view, 8> kCompletedTypes{
    "noop",          "lookup",         "multi_action",     "communication",
    "single_action", "dynamic_action", "composite_action", "unverified_action"};

bool NoPayload(const StreamEvent& e) {
  return !e.Response && !e.Error && !e.Clarification;
}

bool SameClarification(const ResolveClarification& a, const ResolveClarification& b) {
  if (a.ID != b.ID || a.Question != b.Question || a.Round != b.Round ||
      a.ExpiresAt != b.ExpiresAt || a.Choices.size() != b.Choices.size()) {
    return false;
  }
  for (size_t i = 0; i < a.Choices.size(); ++i) {
    if (a.Choices[i].ID != b.Choices[i].ID || a.Choices[i].Label != b.Choices[i].Label) {
      return false;
    }
  }
  return true;
}

bool ValidClarification(const ResolveClarification& c) {
  if (!LengthIn(c.ID, 1, kStreamingMaxIDBytes) || !LengthIn(c.Question, 1, 2000)) return false;
  if (c.Round != 1 && c.Round != 2) return false;
  if (c.Choices.size() > 8) return false;
  if (!base::ParseRFC3339(c.ExpiresAt)) return false;
  std::set<std::string> ids;
  for (const ClarificationChoice& choice : c.Choices) {
    if (!LengthIn(choice.ID, 1, kStreamingMaxIDBytes) || !LengthIn(choice.Label, 1, 500)) {
      return false;
    }
    if (!ids.insert(choice.ID).second) return false;
  }
  return true;
}

bool ValidClarificationEvent(const StreamEvent& e) {
  if (!e.Response || !e.Response->Clarification) return false;
  if (e.Clarification && !SameClarification(*e.Clarification, *e.Response->Clarification)) {
    return false;
  }
  if (!ValidClarification(*e.Response->Clarification)) return false;
  if (e.ClarificationExpiresInMS < 1 || e.ClarificationExpiresInMS > 60000 || e.Error) {
    return false;
  }
  const AIResponse& r = *e.Response;
  return r.CommandID == e.RequestID && r.Type == "clarification_required" &&
         !e.ResponseCommandsPresent && !r.NewRule && !r.InverseRule;
}

}  // namespace

base::Result<StreamEvent> DecodeStreamEvent(std::string_view text) {
  nlohmann::json j = base::ParseJson(text);
  if (j.is_discarded() || !j.is_object()) {
    return base::Failf("decode streaming event: not a JSON object");
  }
  StreamEvent e;
  try {
    auto text_of = [&](const char* key) -> std::string {
      auto it = j.find(key);
      return it == j.end() || it->is_null() ? std::string() : it->get<std::string>();
    };
    auto int_of = [&](const char* key) -> int64_t {
      auto it = j.find(key);
      return it == j.end() || it->is_null() ? 0 : it->get<int64_t>();
    };
    e.ProtocolVersion = int_of("protocol_version");
    e.SessionID = text_of("session_id");
    e.RequestID = text_of("request_id");
    e.EventSeq = int_of("event_seq");
    e.Type = text_of("type");
    e.Lane = text_of("lane");
    e.Stage = text_of("stage");
    e.ClarificationExpiresInMS = int_of("clarification_expires_in_ms");
  } catch (const nlohmann::json::exception& ex) {
    return base::Failf("decode streaming event: {}", ex.what());
  }
  if (auto it = j.find("response"); it != j.end() && !it->is_null()) {
    AIResponse r;
    if (base::Error err = ReadJson(*it, r)) return base::Fail(base::Wrap(err, "decode streaming event"));
    if (it->is_object()) {
      auto c = it->find("commands");
      e.ResponseCommandsPresent = c != it->end() && !c->is_null();
    }
    e.Response = std::move(r);
  }
  if (auto it = j.find("error"); it != j.end() && !it->is_null()) {
    GatewayError g;
    if (base::Error err = ReadJson(*it, g)) return base::Fail(base::Wrap(err, "decode streaming event"));
    e.Error = std::move(g);
  }
  if (auto it = j.find("clarification"); it != j.end() && !it->is_null()) {
    ResolveClarification c;
    if (base::Error err = ReadJson(*it, c)) return base::Fail(base::Wrap(err, "decode streaming event"));
    e.Clarification = std::move(c);
  }
  return e;
}

bool IsTerminalStreamEvent(std::string_view type) {
  return type == "completed" || type == "clarification_required" || type == "failed" ||
         type == "cancelled";
}

bool validReadyEvent(const StreamEvent& e) {
  return e.Type == "ready" && e.ProtocolVersion == 1 &&
         LengthIn(e.SessionID, 1, kStreamingMaxIDBytes) && e.RequestID.empty() &&
         e.Lane.empty() && e.Stage.empty() && e.EventSeq == 0 && NoPayload(e);
}

bool validStreamEvent(bool accepted, const StreamEvent& e) {
  if (e.Type == "accepted") return !accepted && e.EventSeq == 1 && NoPayload(e);
  if (!e.Lane.empty() && !OneOf(e.Lane, kLanes)) return false;
  if (!e.Stage.empty() && !OneOf(e.Stage, kStages)) return false;
  if (e.Type == "failed") {
    return e.Error && !e.Error->Code.empty() && e.Error->MessageText.size() <= 2000 &&
           !e.Response && !e.Clarification;
  }
  if (e.Type == "cancelled") return !e.Response && !e.Clarification;
  if (!accepted) return false;
  if (e.Type == "routed") return !e.Lane.empty() && NoPayload(e);
  if (e.Type == "progress") return !e.Stage.empty() && NoPayload(e);
  if (e.Type == "completed") {
    return e.Response && e.Response->CommandID == e.RequestID &&
           OneOf(e.Response->Type, kCompletedTypes) && !e.Error && !e.Clarification;
  }
  if (e.Type == "clarification_required") return ValidClarificationEvent(e);
  return false;
}

}  // namespace ombrel::gateway
