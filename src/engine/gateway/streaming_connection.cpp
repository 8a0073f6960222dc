#include "engine/gateway/streaming_connection.h"

#include "engine/gateway/streaming_status.h"

namespace ombrel::gateway {

streamConnection::~streamConnection() {
  close();
  for (auto& t : tasks) {
    if (t.joinable()) t.join();
  }
}

void streamConnection::close() {
  if (done_flag.exchange(true)) return;
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  socket->Close();
}

base::Error streamConnection::writeEncoded(const std::string& bytes,
                                           std::chrono::nanoseconds deadline) {
  base::Error err;
  {
    std::lock_guard lock(writeMu);
    if (closed()) return errStreamingInterrupted();
    err = socket->WriteText(bytes, deadline);
  }
  if (err) close();
  return err;
}

base::Error streamConnection::interruptedError(const streamPending& p) {
  std::lock_guard lock(mu);
  if (p.failure) return p.failure->ToError();
  return errStreamingInterrupted();
}

}  // namespace ombrel::gateway
