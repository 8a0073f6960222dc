// The pipeline's own operations on streaming sessions and clarification questions, each handed
// to the streaming stage.
#include "engine/pipeline/pipeline.h"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <unordered_set>

#include "base/crypto/uuid.h"
#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "base/time/time.h"
#include "engine/gateway/records/records_json.h"
#include "engine/interfaces/gateway_capabilities.h"

namespace ombrel::engine {

std::vector<StreamingQuestion> Pipeline::PendingStreamingQuestions() {
  return streaming_.PendingStreamingQuestions();
}

base::Error Pipeline::ArmStreamingClarification(const std::string& clarificationID) {
  return streaming_.ArmStreamingClarification(clarificationID);
}

base::Error Pipeline::SubmitStreamingClarification(const std::string& clarificationID,
                                                   const std::string& answer) {
  return streaming_.SubmitStreamingClarification(clarificationID, answer);
}

base::Error Pipeline::CancelStreamingClarification(const std::string& clarificationID) {
  return streaming_.CancelStreamingClarification(clarificationID);
}

void Pipeline::SetStreamingResponsesEnabled(bool enabled) {
  streaming_.SetStreamingResponsesEnabled(enabled);
}

base::Error Pipeline::CancelStreamingRequest(const std::string& requestID) {
  return streaming_.CancelStreamingRequest(requestID);
}

}  // namespace ombrel::engine
