#include "update/roles/channel/session_protocol.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "update/roles/command_line.h"

namespace ombrel::update {
namespace {

using namespace std::chrono_literals;
using base::Context;

std::string Frame(uint32_t n, std::string_view payload) {
  std::string out{char(n & 0xff), char((n >> 8) & 0xff), char((n >> 16) & 0xff), char(n >> 24)};
  return out + std::string(payload);
}
std::string Frame(std::string_view payload) { return Frame(uint32_t(payload.size()), payload); }

const std::string kToken(64, 'a');
const std::string kTxn(64, 'b');

std::string ReadStatus(std::string_view bytes, transactionSessionStatus* s = nullptr) {
  transactionSessionStatus tmp;
  StringSessionReader reader(bytes);
  base::Error e = readTransactionSessionMessage(&reader, s ? s : &tmp);
  return e ? e.Message() : "ok";
}

class StringWriter final : public SessionWriter {
 public:
  base::Result<size_t> Write(std::string_view d) override {
    // Takes at most 3 bytes at a time, so writeAll must repeat.
    const size_t n = std::min<size_t>(d.size(), 3);
    out.append(d.substr(0, n));
    return n;
  }
  std::string out;
};

TEST(SessionFrames, RecordsAreCompactJsonInTheirKeyOrderBehindALittleEndianLength) {
  StringWriter w;
  transactionSessionCommand c{3, kToken, kTxn, 1, "install"};
  ASSERT_FALSE(writeTransactionSessionMessage(&w, c));
  const std::string json = R"({"protocolVersion":3,"token":")" + kToken + R"(","transactionId":")" +
                           kTxn + R"(","sequence":1,"action":"install"})";
  EXPECT_EQ(w.out, Frame(json));

  transactionSessionStatus s{3, kToken, kTxn, 0, "prepared", ""};
  EXPECT_EQ(encodeTransactionSessionMessage(s).find("errorCode"), std::string::npos);
  s.errorCode = "transaction_failed";
  EXPECT_EQ(encodeTransactionSessionMessage(s),
            R"({"protocolVersion":3,"token":")" + kToken + R"(","transactionId":")" + kTxn +
                R"(","sequence":0,"phase":"prepared","errorCode":"transaction_failed"})");

  transactionSessionStatus back;
  EXPECT_EQ(ReadStatus(Frame(encodeTransactionSessionMessage(s)), &back), "ok");
  EXPECT_EQ(back.phase, "prepared");
  EXPECT_EQ(back.errorCode, "transaction_failed");

  // Keys written in another letter case read into their fields, and a command reads back whole.
  transactionSessionCommand cmd;
  const std::string frame =
      Frame(R"({"PROTOCOLVERSION":3,"Token":"t","transactionid":"x","sequence":7,"action":"commit"})");
  StringSessionReader folded(frame);
  base::Error folded_err = readTransactionSessionMessage(&folded, &cmd);
  ASSERT_FALSE(folded_err) << folded_err.Message();
  EXPECT_EQ(encodeTransactionSessionMessage(cmd),
            R"({"protocolVersion":3,"token":"t","transactionId":"x","sequence":7,"action":"commit"})");
}

TEST(SessionFrames, BadFramesAndPayloadsAreRefused) {
  const std::string good = encodeTransactionSessionMessage(
      transactionSessionStatus{3, kToken, kTxn, 0, "prepared", ""});
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"zero length", Frame(0, good), "elevated transaction session message has an invalid size"},
      {"65,537 bytes", Frame(65537, good), "elevated transaction session message has an invalid size"},
      {"truncated length", std::string("\x05\x00", 2),
       "read elevated transaction session header: unexpected EOF"},
      {"nothing at all", "", "read elevated transaction session header: EOF"},
      {"short payload", Frame(uint32_t(good.size() + 1), good),
       "read elevated transaction session payload: unexpected EOF"},
      {"unknown key", Frame(R"({"protocolVersion":3,"extra":1})"),
       "parse elevated transaction session message: json: unknown field \"extra\""},
      {"duplicate key", Frame(R"({"phase":"a","Phase":"b"})"),
       "parse elevated transaction session message: control file contains duplicate JSON key "
       "\"Phase\""},
      {"two values", Frame(good + good),
       "parse elevated transaction session message: control file contains multiple JSON values"},
      {"wrong type", Frame(R"({"sequence":"1"})"),
       "parse elevated transaction session message: json: cannot unmarshal into field sequence "
       "of type int64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadStatus(c.bytes), c.want);
  }
  EXPECT_EQ(ReadStatus(Frame(65536, std::string(65536, ' '))).rfind("parse elevated", 0), 0u);
}

TEST(SessionFrames, ARecordLargerThanTheLimitIsNotSent) {
  StringWriter w;
  transactionSessionCommand c{3, kToken, kTxn, 1, std::string(65536, 'x')};
  EXPECT_EQ(writeTransactionSessionMessage(&w, c).Message(),
            "elevated transaction session message has an invalid size");
  EXPECT_EQ(w.out, "");
  EXPECT_EQ(writeTransactionSessionMessage(nullptr, c).Message(),
            "elevated transaction session writer is required");
}

TEST(SessionChecks, TheCoordinatorHoldsTheWorkerToTheSessionAndItsFirstTransactionId) {
  TransactionSession session{kToken, ""};
  auto check = [&](transactionSessionStatus s, int64_t seq) {
    base::Error e = checkSessionStatus(&session, s, seq);
    return e ? e.Message() : "ok";
  };
  EXPECT_EQ(check({3, kToken, "xyz", 0, "prepared", ""}, 0),
            "elevated updater status has an invalid transaction identifier");
  EXPECT_EQ(check({3, kToken, kTxn, 0, "prepared", ""}, 0), "ok");
  EXPECT_EQ(session.transaction_id, kTxn);
  EXPECT_EQ(check({2, kToken, kTxn, 1, "prepared", ""}, 1),
            "elevated updater status does not match the protected session");
  EXPECT_EQ(check({3, std::string(64, 'c'), kTxn, 1, "prepared", ""}, 1),
            "elevated updater status does not match the protected session");
  EXPECT_EQ(check({3, kToken, kTxn, 0, "installed_pending_health", ""}, 1),
            "elevated updater status sequence is invalid");
  EXPECT_EQ(check({3, kToken, std::string(64, 'd'), 1, "installed_pending_health", ""}, 1),
            "elevated updater status transaction identifier changed");
  EXPECT_EQ(checkSessionStatus(nullptr, {}, 0).Message(), "no elevated updater transaction is active");
}

TEST(SessionChecks, TheWorkerTakesOnlyTheNextCommandAndInstallOnlyFirst) {
  const TransactionSession session{kToken, kTxn};
  auto check = [&](std::string action, int64_t seq, int64_t expected) {
    base::Error e = checkWorkerSessionCommand(session, {3, kToken, kTxn, seq, action}, expected);
    return e ? e.Message() : "ok";
  };
  EXPECT_EQ(check("install", 1, 1), "ok");
  EXPECT_EQ(check("rollback", 1, 1), "ok");
  EXPECT_EQ(check("install", 2, 2), "install command is invalid after installation");
  EXPECT_EQ(check("commit", 3, 2), "elevated transaction command does not match the protected session");
  EXPECT_EQ(check("reboot", 2, 2), "unsupported elevated transaction action \"reboot\"");
  EXPECT_EQ(checkWorkerSessionCommand(session, {3, std::string(64, 'c'), kTxn, 1, "install"}, 1)
                .Message(),
            "elevated transaction command does not match the protected session");

  StringWriter w;
  EXPECT_EQ(writeWorkerSessionStatus(&w, {0, kToken, "short", 0, "prepared", ""}).Message(),
            "elevated transaction status identifier is invalid");
  EXPECT_FALSE(writeWorkerSessionStatus(&w, {0, kToken, kTxn, 0, "prepared", ""}));
  EXPECT_NE(w.out.find(R"("protocolVersion":3)"), std::string::npos);
}

TEST(SessionChecks, ThePipeNameCarriesTheTokensHashNotTheToken) {
  const std::string upper(64, 'A');
  EXPECT_FALSE(validateTransactionSessionToken(upper));
  EXPECT_FALSE(validateTransactionSessionPipeName(transactionSessionPipeName(upper), upper));
  EXPECT_EQ(transactionSessionPipeName(upper).find(upper), std::string::npos);
  EXPECT_EQ(validateTransactionSessionPipeName(transactionSessionPipeName(std::string(64, 'a')), upper)
                .Message(),
            "elevated transaction session pipe is invalid");
  EXPECT_EQ(validateTransactionSessionPipeName(std::string(kSessionPipePrefix) + upper, upper).Message(),
            "elevated transaction session pipe is invalid");
}

TEST(SessionChecks, TheInheritedSecretCarriesTokenAndPipeKey) {
  const TransactionSessionSecret secret{kToken, std::string(32, 'c')};
  auto back = parseTransactionSessionSecret(encodeTransactionSessionSecret(secret));
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->token, kToken);
  EXPECT_EQ(back->pipe_key, secret.pipe_key);
  for (std::string bad : {std::string(""), kToken + "\n", kToken + "\n" + std::string(32, 'c'),
                          kToken + "\n" + std::string(31, 'c') + "\n", "x\n" + std::string(32, 'c') + "\n",
                          kToken + "\n" + std::string(32, 'C') + "\n"}) {
    EXPECT_EQ(parseTransactionSessionSecret(bad).error().Message(),
              "elevated transaction session secret is invalid")
        << bad;
  }
  auto fd = shareSecretWithChild(encodeTransactionSessionSecret(secret));
  ASSERT_TRUE(fd);
  auto read = readTransactionSessionSecret(fd->Release());
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(read->token, kToken);
}

// A worker in a process of its own, so the peer ids are real.
pid_t StartWorker(const TransactionSessionPipe& session, uint32_t coordinator,
                  const std::function<int(int)>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    auto fd = openTransactionSessionPipe(Context::Background(), session.name, session.key, coordinator, 5s);
    if (!fd) _exit(10);
    _exit(body(fd->get()));
  }
  return pid;
}

int Exit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SessionPipe, APeerWithTheWrongProcessIdIsRefusedOnBothSides) {
  const std::string token = *newTransactionSessionToken();
  auto session = createTransactionSessionPipe(token);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->name, transactionSessionPipeName(token));
  const pid_t worker = StartWorker(*session, uint32_t(getpid()), [](int) { return 0; });
  const uint32_t expected = uint32_t(worker) + 1;
  EXPECT_EQ(connectTransactionSessionPipe(Context::Background(), &session->pipe, expected, 5s).Message(),
            fmt::format("updater session client pid {} does not match elevated worker {}", worker,
                        expected));
  EXPECT_EQ(Exit(worker), 0);

  auto second = createTransactionSessionPipe(*newTransactionSessionToken());
  ASSERT_TRUE(second);
  const pid_t refused = StartWorker(*second, uint32_t(getpid()) + 1, [](int) { return 0; });
  (void)connectTransactionSessionPipe(Context::Background(), &second->pipe, uint32_t(refused), 5s);
  EXPECT_EQ(Exit(refused), 10);
  auto bad = openTransactionSessionPipe(Context::Background(), "\\\\.\\pipe\\Halvorn.Ombrel.Updater.zz",
                                        second->key, 1, 1s);
  EXPECT_EQ(bad.error().Message(), "updater session pipe name is invalid");
}

TEST(SessionPipe, AConversationOverTheRealPipeAndASilentPeerHitsTheTimedRead) {
  const std::string token = *newTransactionSessionToken();
  auto session = createTransactionSessionPipe(token);
  ASSERT_TRUE(session);
  const pid_t worker = StartWorker(*session, uint32_t(getpid()), [&](int fd) {
    FdSessionWriter w(fd);
    if (writeWorkerSessionStatus(&w, {0, token, kTxn, 0, "prepared", ""})) return 1;
    platform::UniqueFd pipe(dup(fd));
    transactionSessionCommand c;
    if (readTransactionSessionMessageWithTimeout(Context::Background(), &pipe, &c, 5s)) return 2;
    if (checkWorkerSessionCommand({token, kTxn}, c, 1)) return 3;
    // Then says nothing until the coordinator has given up on it.
    char b;
    return read(fd, &b, 1) == 0 ? 0 : 4;
  });
  ASSERT_FALSE(connectTransactionSessionPipe(Context::Background(), &session->pipe, uint32_t(worker), 5s));
  platform::UniqueFd& pipe = session->pipe.connection;
  TransactionSession state{token, ""};
  transactionSessionStatus s;
  ASSERT_FALSE(readTransactionSessionMessageWithTimeout(Context::Background(), &pipe, &s, 5s));
  ASSERT_FALSE(checkSessionStatus(&state, s, 0));
  FdSessionWriter w(pipe.get());
  ASSERT_FALSE(writeTransactionSessionMessage(&w, transactionSessionCommand{3, token, state.transaction_id,
                                                                            1, "install"}));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(readTransactionSessionMessageWithTimeout(Context::Background(), &pipe, &s, 200ms).Message(),
            "elevated transaction coordinator did not respond");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_FALSE(pipe);  // closed, which the worker's next read sees
  EXPECT_EQ(Exit(worker), 0);
  EXPECT_EQ(readTransactionSessionMessageWithTimeout(Context::Background(), &pipe, &s, 0ns).Message(),
            "elevated transaction session timeout must be positive");
}

TEST(SessionPipe, CancellingATimedReadClosesThePipe) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  platform::UniqueFd pipe(sv[0]);
  platform::UniqueFd peer(sv[1]);
  auto [ctx, cancel] = base::WithCancel(Context::Background());
  std::thread t([&] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  transactionSessionCommand c;
  base::Error e = readTransactionSessionMessageWithTimeout(ctx, &pipe, &c, 10s);
  t.join();
  EXPECT_TRUE(base::Is(e, base::ContextCanceled())) << e.Message();
  EXPECT_FALSE(pipe);
}

}  // namespace
}  // namespace ombrel::update
