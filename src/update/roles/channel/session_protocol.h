// The transaction session between the apply coordinator and its elevated worker: frames of a
// 4-byte little-endian length (1 to 65,536) and that many bytes of strict JSON, the command and
// status records, and the checks each side makes of what it reads. Every read is timed.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/concurrency/context.h"
#include "base/errors/error.h"
#include "platform/unique_fd.h"
#include "update/roles/channel/secure_pipe.h"

namespace ombrel::update {

inline constexpr int64_t kSessionProtocolVersion = 3;
inline constexpr uint32_t kSessionFrameLimit = 65536;

namespace session_action {
inline constexpr std::string_view kInstall = "install";
inline constexpr std::string_view kCommit = "commit";
inline constexpr std::string_view kRollback = "rollback";
inline constexpr std::string_view kAcknowledge = "acknowledge";
}  // namespace session_action

namespace session_phase {
inline constexpr std::string_view kPrepared = "prepared";
inline constexpr std::string_view kInstalledPendingHealth = "installed_pending_health";
inline constexpr std::string_view kAborted = "aborted";
inline constexpr std::string_view kCommitted = "committed";
inline constexpr std::string_view kRolledBack = "rolled_back";
inline constexpr std::string_view kRollbackPending = "rollback_pending";
inline constexpr std::string_view kUnresolved = "unresolved";
inline constexpr std::string_view kAcknowledged = "acknowledged";
}  // namespace session_phase

inline constexpr std::string_view kTransactionFailedCode = "transaction_failed";
inline constexpr std::string_view kRecoveryFailedCode = "recovery_failed";

struct transactionSessionCommand {
  int64_t protocolVersion = 0;
  std::string token;
  std::string transactionId;
  int64_t sequence = 0;
  std::string action;
};

struct transactionSessionStatus {
  int64_t protocolVersion = 0;
  std::string token;
  std::string transactionId;
  int64_t sequence = 0;
  std::string phase;
  std::string errorCode;  // left out when empty
};

class SessionReader {
 public:
  virtual ~SessionReader() = default;
  // Exactly n bytes, or an error (an early end is one).
  virtual base::Error ReadFull(char* out, size_t n) = 0;
};

class SessionWriter {
 public:
  virtual ~SessionWriter() = default;
  // How many bytes were taken (0 to data.size()).
  virtual base::Result<size_t> Write(std::string_view data) = 0;
};

// Reads from a string; for tests and the fuzz target.
class StringSessionReader final : public SessionReader {
 public:
  explicit StringSessionReader(std::string_view data) : data_(data) {}
  base::Error ReadFull(char* out, size_t n) override;

 private:
  std::string_view data_;
};

// Writes to a socket or pipe descriptor; a closed peer is an error, never a signal.
class FdSessionWriter final : public SessionWriter {
 public:
  explicit FdSessionWriter(int fd) : fd_(fd) {}
  base::Result<size_t> Write(std::string_view data) override;

 private:
  int fd_;
};

base::Result<std::string> newTransactionSessionToken();

struct TransactionSessionPipe {
  SecurePipeServer pipe;
  std::string name;
  std::string key;  // the address key, for the worker with its token
};
base::Result<TransactionSessionPipe> createTransactionSessionPipe(std::string_view token);
// What a worker inherits on its secret descriptor: "<token>\n<pipe key>\n".
struct TransactionSessionSecret {
  std::string token;
  std::string pipe_key;
};
std::string encodeTransactionSessionSecret(const TransactionSessionSecret& secret);
base::Result<TransactionSessionSecret> parseTransactionSessionSecret(std::string_view bytes);
// Reads and closes fd.
base::Result<TransactionSessionSecret> readTransactionSessionSecret(int fd);

base::Error connectTransactionSessionPipe(const base::Context& ctx, SecurePipeServer* pipe,
                                          uint32_t worker_pid, std::chrono::nanoseconds limit);
// The coordinator's pipe is in its own runtime folder: folder names it for an elevated worker.
base::Result<platform::UniqueFd> openTransactionSessionPipe(const base::Context& ctx,
                                                            std::string_view name,
                                                            std::string_view key,
                                                            uint32_t coordinator_pid,
                                                            std::chrono::nanoseconds limit,
                                                            const SecurePipeFolder& folder = OwnSecurePipeFolder());

base::Error writeAll(SessionWriter& writer, std::string_view bytes);
// Compact JSON, keys in the record's order.
std::string encodeTransactionSessionMessage(const transactionSessionCommand& record);
std::string encodeTransactionSessionMessage(const transactionSessionStatus& record);
base::Error writeTransactionSessionMessage(SessionWriter* writer,
                                           const transactionSessionCommand& record);
base::Error writeTransactionSessionMessage(SessionWriter* writer,
                                           const transactionSessionStatus& record);
// One payload, strictly: one JSON object, no undeclared or repeated key, fields of their type.
base::Error decodeTransactionSessionMessage(std::string_view payload,
                                            transactionSessionCommand* record);
base::Error decodeTransactionSessionMessage(std::string_view payload,
                                            transactionSessionStatus* record);
base::Error readTransactionSessionMessage(SessionReader* reader, transactionSessionCommand* record);
base::Error readTransactionSessionMessage(SessionReader* reader, transactionSessionStatus* record);
// A time-out (errSessionReadTimedOut, "elevated transaction coordinator did not respond") or a
// cancellation closes the pipe: the session cannot go on over it.
const base::Error& errSessionReadTimedOut();
base::Error readTransactionSessionMessageWithTimeout(const base::Context& ctx,
                                                     platform::UniqueFd* pipe,
                                                     transactionSessionCommand* record,
                                                     std::chrono::nanoseconds limit);
base::Error readTransactionSessionMessageWithTimeout(const base::Context& ctx,
                                                     platform::UniqueFd* pipe,
                                                     transactionSessionStatus* record,
                                                     std::chrono::nanoseconds limit);

// What one side knows of the session; transaction_id is empty until the first status.
struct TransactionSession {
  std::string token;
  std::string transaction_id;
};

// The coordinator's checks of a status it read, learning the transaction id from the first.
base::Error checkSessionStatus(TransactionSession* session, const transactionSessionStatus& status,
                               int64_t expected_sequence);
// The worker's checks of a command it read.
base::Error checkWorkerSessionCommand(const TransactionSession& session,
                                      const transactionSessionCommand& command,
                                      int64_t expected_sequence);
// The worker's checks before it sends a status; sets the protocol version, then writes.
base::Error writeWorkerSessionStatus(SessionWriter* writer, transactionSessionStatus status);

}  // namespace ombrel::update
