// A stand-in for the HTTP transport that answers every request with one reply, so a target
// hands its bytes to the gateway client as a server's answer and the client decodes them as
// it decodes any reply.
#pragma once

#include "base/concurrency/context.h"
#include "base/http/http_message.h"

namespace ombrel::fuzz {

class CannedReply final : public base::HttpDoer {
 public:
  base::Result<base::HttpResponse> Send(const base::Context&, const base::HttpRequest&) override {
    return reply;
  }
  base::HttpResponse reply;
};

}  // namespace ombrel::fuzz
