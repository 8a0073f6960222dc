#include "update/roles/channel/session_protocol.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/text/encoding.h"
#include "base/formats/json_record.h"
#include "engine/json/json_record_read.h"
#include "base/text/quote.h"
#include "update/roles/command_line.h"
#include "update/durable/control_files.h"

namespace ombrel::update {

// The messages' fields, in their key order, for the writer, the reader and the strict schema.
constexpr auto JsonFieldsOf(const transactionSessionCommand*) {
  using R = transactionSessionCommand;
  return std::tuple{base::JsonKey("protocolVersion", &R::protocolVersion), base::JsonKey("token", &R::token),
                    base::JsonKey("transactionId", &R::transactionId), base::JsonKey("sequence", &R::sequence),
                    base::JsonKey("action", &R::action)};
}
constexpr auto JsonFieldsOf(const transactionSessionStatus*) {
  using R = transactionSessionStatus;
  return std::tuple{base::JsonKey("protocolVersion", &R::protocolVersion), base::JsonKey("token", &R::token),
                    base::JsonKey("transactionId", &R::transactionId), base::JsonKey("sequence", &R::sequence),
                    base::JsonKey("phase", &R::phase), base::JsonKey("errorCode", &R::errorCode, base::kOmitIfEmpty)};
}

namespace {

using base::Error;
using nlohmann::json;

template <typename T>
base::StrictSchema SchemaOf() {
  base::StrictSchema schema;
  base::ForEachJsonField<T>([&](const auto& f) {
    schema.fields.emplace_back(std::string(f.key));
    return true;
  });
  return schema;
}

const base::StrictSchema kCommandSchema = SchemaOf<transactionSessionCommand>();
const base::StrictSchema kStatusSchema = SchemaOf<transactionSessionStatus>();

const Error& ReadTimedOut() { return errSessionReadTimedOut(); }

bool IsHex64(std::string_view s) { return s.size() == 64 && base::HexDecode(s).has_value(); }

// Absent and null leave a field at zero; a value of another type is refused as the field's
// type, and every field's refusal is told.
Error TypeError(std::string_view field, engine::JsonWant want, const json&) {
  return Error::Format("json: cannot unmarshal into field {} of type {}", field,
                       want == engine::JsonWant::kInteger ? "int64" : "string");
}
constexpr engine::JsonTableReader kMessageReader{.refuse = TypeError, .allFields = true};

// Every declared field of v into a fresh record; the errors of all fields joined.
template <typename T>
Error ReadMessage(std::string_view payload, const base::StrictSchema& schema, T* r);

base::Result<json> ParseObject(std::string_view payload, const base::StrictSchema& schema) {
  json v = TRY(decodeStrictControlJSON(payload, schema));
  if (!v.is_object()) return base::Failf("json: cannot unmarshal a non-object into the message");
  return v;
}

Error ReadFrame(SessionReader* reader, std::string* payload) {
  if (reader == nullptr) return Error::New("elevated transaction session reader is required");
  unsigned char header[4];
  TRY_WRAP(reader->ReadFull(reinterpret_cast<char*>(header), 4),
           "read elevated transaction session header");
  const uint32_t n = uint32_t(header[0]) | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16 |
                     uint32_t(header[3]) << 24;
  if (n == 0 || n > kSessionFrameLimit) {
    return Error::New("elevated transaction session message has an invalid size");
  }
  payload->resize(n);
  TRY_WRAP(reader->ReadFull(payload->data(), n), "read elevated transaction session payload");
  return Error();
}

Error WriteFrame(SessionWriter* writer, const std::string& payload) {
  if (payload.empty() || payload.size() > kSessionFrameLimit) {
    return Error::New("elevated transaction session message has an invalid size");
  }
  const uint32_t n = uint32_t(payload.size());
  const char header[4] = {char(n & 0xff), char((n >> 8) & 0xff), char((n >> 16) & 0xff),
                          char((n >> 24) & 0xff)};
  TRY_WRAP(writeAll(*writer, std::string_view(header, 4)), "write elevated transaction session header");
  TRY_WRAP(writeAll(*writer, payload), "write elevated transaction session payload");
  return Error();
}

// Reads a descriptor until a deadline, honouring the context.
class DeadlineFdReader final : public SessionReader {
 public:
  DeadlineFdReader(const base::Context& ctx, int fd, std::chrono::steady_clock::time_point deadline)
      : ctx_(ctx), fd_(fd), deadline_(deadline) {}

  Error ReadFull(char* out, size_t n) override {
    size_t got = 0;
    while (got < n) {
      if (ctx_.IsDone()) return ctx_.Err();
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline_) return ReadTimedOut();
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now).count();
      pollfd p{fd_, POLLIN, 0};
      const int rc = poll(&p, 1, int(std::min<int64_t>(left, 10)));
      if (rc < 0 && errno != EINTR) return Error::Format("{}", std::strerror(errno));
      if (rc <= 0) continue;
      const ssize_t r = read(fd_, out + got, n - got);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (r < 0) return Error::Format("{}", std::strerror(errno));
      if (r == 0) return Error::New(got == 0 ? "EOF" : "unexpected EOF");
      got += size_t(r);
    }
    return Error();
  }

 private:
  const base::Context& ctx_;
  int fd_;
  std::chrono::steady_clock::time_point deadline_;
};

template <typename Record>
Error TimedRead(const base::Context& ctx, platform::UniqueFd* pipe, Record* record,
                std::chrono::nanoseconds limit) {
  if (limit <= std::chrono::nanoseconds::zero()) {
    return Error::New("elevated transaction session timeout must be positive");
  }
  if (pipe == nullptr || !*pipe) return Error::New("elevated transaction session reader is required");
  DeadlineFdReader reader(ctx, pipe->get(), std::chrono::steady_clock::now() + limit);
  Error e = readTransactionSessionMessage(&reader, record);
  if (base::Is(e, ReadTimedOut())) {
    pipe->Reset();
    return ReadTimedOut();
  }
  if (ctx.IsDone() && (base::Is(e, base::ContextCanceled()) || base::Is(e, base::DeadlineExceeded()))) {
    pipe->Reset();
    return ctx.Err();
  }
  return e;
}

}  // namespace

Error StringSessionReader::ReadFull(char* out, size_t n) {
  if (data_.size() < n) {
    const bool none = data_.empty();
    data_ = {};
    return Error::New(none ? "EOF" : "unexpected EOF");
  }
  std::memcpy(out, data_.data(), n);
  data_.remove_prefix(n);
  return Error();
}

base::Result<size_t> FdSessionWriter::Write(std::string_view data) {
  while (true) {
    const ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) return size_t(n);
    if (errno == ENOTSOCK) {
      const ssize_t w = write(fd_, data.data(), data.size());
      if (w >= 0) return size_t(w);
    }
    if (errno != EINTR) return base::Failf("{}", std::strerror(errno));
  }
}

base::Result<std::string> newTransactionSessionToken() {
  return TRY_WRAP(newRandom256BitToken(), "create elevated transaction token");
}

base::Result<TransactionSessionPipe> createTransactionSessionPipe(std::string_view token) {
  TRY(validateTransactionSessionToken(token));
  TransactionSessionPipe out;
  out.name = transactionSessionPipeName(token);
  out.key = TRY_WRAP(newSecurePipeKey(), "create updater session pipe");
  out.pipe = TRY_WRAP(createSecureLocalNamedPipe(out.name, out.key), "create updater session pipe");
  return out;
}

std::string encodeTransactionSessionSecret(const TransactionSessionSecret& secret) {
  return secret.token + "\n" + secret.pipe_key + "\n";
}

base::Result<TransactionSessionSecret> parseTransactionSessionSecret(std::string_view bytes) {
  const Error invalid = Error::New("elevated transaction session secret is invalid");
  const size_t first = bytes.find('\n');
  if (first == std::string_view::npos || !bytes.ends_with('\n')) return base::Fail(invalid);
  TransactionSessionSecret out{std::string(bytes.substr(0, first)),
                               std::string(bytes.substr(first + 1, bytes.size() - first - 2))};
  if (validateTransactionSessionToken(out.token) || out.pipe_key.size() != 32 ||
      out.pipe_key.find_first_not_of("0123456789abcdef") != std::string::npos) {
    return base::Fail(invalid);
  }
  return out;
}

base::Result<TransactionSessionSecret> readTransactionSessionSecret(int fd) {
  auto bytes = readInheritedSecret(fd, 256);
  // A standard descriptor stays taken, so that nothing opened later lands on it.
  if (fd <= STDERR_FILENO) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
  if (!bytes) return base::Fail(base::Wrap(bytes.error(), "read elevated transaction session secret"));
  return parseTransactionSessionSecret(*bytes);
}

Error connectTransactionSessionPipe(const base::Context& ctx, SecurePipeServer* pipe,
                                    uint32_t worker_pid, std::chrono::nanoseconds limit) {
  const uint32_t client = TRY_WRAP(connectSecureLocalNamedPipe(ctx, pipe, limit),
                                   "connect updater session pipe");
  if (client != worker_pid) {
    return Error::Format("updater session client pid {} does not match elevated worker {}", client,
                         worker_pid);
  }
  return Error();
}

base::Result<platform::UniqueFd> openTransactionSessionPipe(const base::Context& ctx,
                                                            std::string_view name,
                                                            std::string_view key,
                                                            uint32_t coordinator_pid,
                                                            std::chrono::nanoseconds limit,
                                                            const SecurePipeFolder& folder) {
  if (!name.starts_with(kSessionPipePrefix)) return base::Failf("updater session pipe name is invalid");
  if (name.size() != kSessionPipePrefix.size() + 64) {
    return base::Failf("updater session pipe name is invalid");
  }
  SecurePipeClient client = TRY_WRAP(openSecureLocalNamedPipe(ctx, name, key, limit, folder),
                                     "open updater session pipe");
  if (client.server_pid != coordinator_pid) {
    return base::Failf("updater session server pid {} does not match coordinator {}",
                       client.server_pid, coordinator_pid);
  }
  return std::move(client.connection);
}

Error writeAll(SessionWriter& writer, std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t n = TRY(writer.Write(bytes));
    if (n == 0) return Error::New("short write");
    bytes.remove_prefix(std::min(n, bytes.size()));
  }
  return Error();
}

namespace {

template <typename T>
Error ReadMessage(std::string_view payload, const base::StrictSchema& schema, T* r) {
  const json v = TRY_WRAP(ParseObject(payload, schema), "parse elevated transaction session message");
  T out;
  if (Error e = engine::ReadJsonTable(v, out, kMessageReader)) {
    return base::Wrap(std::move(e), "parse elevated transaction session message");
  }
  *r = std::move(out);
  return Error();
}

}  // namespace

// Integers and texts only: the writer cannot fail.
std::string encodeTransactionSessionMessage(const transactionSessionCommand& r) { return base::JsonRecordBytes(r); }
std::string encodeTransactionSessionMessage(const transactionSessionStatus& r) { return base::JsonRecordBytes(r); }

Error writeTransactionSessionMessage(SessionWriter* writer, const transactionSessionCommand& r) {
  if (writer == nullptr) return Error::New("elevated transaction session writer is required");
  return WriteFrame(writer, encodeTransactionSessionMessage(r));
}

Error writeTransactionSessionMessage(SessionWriter* writer, const transactionSessionStatus& r) {
  if (writer == nullptr) return Error::New("elevated transaction session writer is required");
  return WriteFrame(writer, encodeTransactionSessionMessage(r));
}

Error decodeTransactionSessionMessage(std::string_view payload, transactionSessionCommand* r) {
  return ReadMessage(payload, kCommandSchema, r);
}

Error decodeTransactionSessionMessage(std::string_view payload, transactionSessionStatus* r) {
  return ReadMessage(payload, kStatusSchema, r);
}

Error readTransactionSessionMessage(SessionReader* reader, transactionSessionCommand* r) {
  std::string payload;
  TRY(ReadFrame(reader, &payload));
  return decodeTransactionSessionMessage(payload, r);
}

Error readTransactionSessionMessage(SessionReader* reader, transactionSessionStatus* r) {
  std::string payload;
  TRY(ReadFrame(reader, &payload));
  return decodeTransactionSessionMessage(payload, r);
}

const Error& errSessionReadTimedOut() {
  static const Error e = Error::New("elevated transaction coordinator did not respond");
  return e;
}

Error readTransactionSessionMessageWithTimeout(const base::Context& ctx, platform::UniqueFd* pipe,
                                               transactionSessionCommand* r,
                                               std::chrono::nanoseconds limit) {
  return TimedRead(ctx, pipe, r, limit);
}

Error readTransactionSessionMessageWithTimeout(const base::Context& ctx, platform::UniqueFd* pipe,
                                               transactionSessionStatus* r,
                                               std::chrono::nanoseconds limit) {
  return TimedRead(ctx, pipe, r, limit);
}

Error checkSessionStatus(TransactionSession* session, const transactionSessionStatus& status,
                         int64_t expected_sequence) {
  if (session == nullptr) return Error::New("no elevated updater transaction is active");
  if (status.protocolVersion != kSessionProtocolVersion || status.token != session->token) {
    return Error::New("elevated updater status does not match the protected session");
  }
  if (status.sequence != expected_sequence) {
    return Error::New("elevated updater status sequence is invalid");
  }
  if (!session->transaction_id.empty()) {
    if (status.transactionId != session->transaction_id) {
      return Error::New("elevated updater status transaction identifier changed");
    }
  } else if (!IsHex64(status.transactionId)) {
    return Error::New("elevated updater status has an invalid transaction identifier");
  } else {
    session->transaction_id = status.transactionId;
  }
  return Error();
}

Error checkWorkerSessionCommand(const TransactionSession& session,
                                const transactionSessionCommand& c, int64_t expected_sequence) {
  if (c.protocolVersion != kSessionProtocolVersion || c.token != session.token ||
      c.transactionId != session.transaction_id || c.sequence != expected_sequence) {
    return Error::New("elevated transaction command does not match the protected session");
  }
  if (c.action == session_action::kInstall) {
    if (expected_sequence != 1) return Error::New("install command is invalid after installation");
    return Error();
  }
  if (c.action == session_action::kCommit || c.action == session_action::kRollback ||
      c.action == session_action::kAcknowledge) {
    return Error();
  }
  return Error::Format("unsupported elevated transaction action {}", base::Quote(c.action));
}

Error writeWorkerSessionStatus(SessionWriter* writer, transactionSessionStatus status) {
  TRY(validateTransactionSessionToken(status.token));
  if (!IsHex64(status.transactionId)) {
    return Error::New("elevated transaction status identifier is invalid");
  }
  status.protocolVersion = kSessionProtocolVersion;
  return writeTransactionSessionMessage(writer, status);
}

}  // namespace ombrel::update
