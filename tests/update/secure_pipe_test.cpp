#include "update/secure_pipe.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "update/session_protocol.h"

#include <cstring>

namespace ombrel::update {
namespace {

using namespace std::chrono_literals;
using base::Context;

const std::string kKey = "0123456789abcdef0123456789abcdef";

std::string Name() { return std::string(kSecurePipeFamilyPrefix) + "Test." + *newRandom256BitToken(); }

TEST(SecurePipe, TokensAre64LowerCaseHexDigitsAndDiffer) {
  auto a = newRandom256BitToken();
  auto b = newRandom256BitToken();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

TEST(SecurePipe, NamesOutsideTheFamilyAndEmptyTimeLimitsAreRefused) {
  for (const char* bad : {"\\\\.\\pipe\\Halvorn.Ombrel", "\\\\.\\pipe\\halvorn.ombrel.x", "x"}) {
    SCOPED_TRACE(bad);
    auto server = createSecureLocalNamedPipe(bad, kKey);
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error().Message(), "secure local pipe name is invalid");
    auto client = openSecureLocalNamedPipe(Context::Background(), bad, kKey, 1s);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().Message(), "secure local pipe name is invalid");
  }
  auto server = createSecureLocalNamedPipe(Name(), kKey);
  ASSERT_TRUE(server);
  EXPECT_EQ(connectSecureLocalNamedPipe(Context::Background(), &*server, 0ns).error().Message(),
            "secure local pipe timeout is invalid");
  EXPECT_EQ(openSecureLocalNamedPipe(Context::Background(), Name(), kKey, 0ns).error().Message(),
            "secure local pipe timeout is invalid");
}

TEST(SecurePipe, ANameExistsOnceAlsoAcrossProcesses) {
  const std::string name = Name();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    auto s = createSecureLocalNamedPipe(name, kKey);
    (void)!write(ready[1], s ? "1" : "0", 1);
    pause();
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, '1');
  EXPECT_FALSE(createSecureLocalNamedPipe(name, kKey));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  // Nothing was left behind by the process that went.
  EXPECT_TRUE(createSecureLocalNamedPipe(name, kKey));
}

// Whoever binds the socket a pipe's name alone would give, first, cannot stop the pipe: its
// address carries random bits that only the two ends know.
TEST(SecurePipe, ASquatterOnTheNameAloneDoesNotBlockThePipe) {
  const std::string name = Name();
  const int squatter = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(squatter, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string predictable = "ombrel-pipe-" + base::Sha256Hex(name);
  std::memcpy(addr.sun_path + 1, predictable.data(), predictable.size());
  ASSERT_EQ(bind(squatter, reinterpret_cast<const sockaddr*>(&addr),
                 socklen_t(offsetof(sockaddr_un, sun_path) + 1 + predictable.size())),
            0);
  ASSERT_EQ(listen(squatter, 1), 0);
  auto server = createSecureLocalNamedPipe(name, kKey);
  ASSERT_TRUE(server) << server.error().Message();
  auto client = openSecureLocalNamedPipe(Context::Background(), name, kKey, 1s);
  ASSERT_TRUE(client) << client.error().Message();
  EXPECT_TRUE(connectSecureLocalNamedPipe(Context::Background(), &*server, 1s));
  // The same name under another key is another address.
  EXPECT_EQ(openSecureLocalNamedPipe(Context::Background(), name, *newSecurePipeKey(), 60ms)
                .error()
                .Message(),
            "secure local pipe was unavailable");
  EXPECT_EQ(createSecureLocalNamedPipe(name, "short").error().Message(), "secure local pipe key is invalid");
  close(squatter);
}

TEST(SecurePipe, BothEndsLearnThePeerProcessAndAnEarlyClientCounts) {
  const std::string name = Name();
  auto server = createSecureLocalNamedPipe(name, kKey);
  ASSERT_TRUE(server);
  auto client = openSecureLocalNamedPipe(Context::Background(), name, kKey, 1s);
  ASSERT_TRUE(client) << client.error().Message();
  EXPECT_EQ(client->server_pid, uint32_t(getpid()));
  auto pid = connectSecureLocalNamedPipe(Context::Background(), &*server, 1s);
  ASSERT_TRUE(pid) << pid.error().Message();
  EXPECT_EQ(*pid, uint32_t(getpid()));
  // One client in a pipe's life: a second finds no server.
  auto second = openSecureLocalNamedPipe(Context::Background(), name, kKey, 60ms);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "secure local pipe was unavailable");
}

TEST(SecurePipe, AClientWaitsForALateServerAndGivesUpAtItsLimit) {
  const std::string name = Name();
  std::optional<SecurePipeServer> server;
  std::thread late([&] {
    std::this_thread::sleep_for(100ms);
    server.emplace(*createSecureLocalNamedPipe(name, kKey));
  });
  auto client = openSecureLocalNamedPipe(Context::Background(), name, kKey, 5s);
  late.join();
  EXPECT_TRUE(client) << client.error().Message();

  const auto start = std::chrono::steady_clock::now();
  auto none = openSecureLocalNamedPipe(Context::Background(), Name(), kKey, 100ms);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "secure local pipe was unavailable");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

TEST(SecurePipe, TheServerWaitEndsAtItsLimitOrOnCancellationAndClosesThePipe) {
  auto server = createSecureLocalNamedPipe(Name(), kKey);
  ASSERT_TRUE(server);
  auto late = connectSecureLocalNamedPipe(Context::Background(), &*server, 50ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Message(), "secure local pipe client did not connect");
  EXPECT_FALSE(server->listener);

  server = *createSecureLocalNamedPipe(Name(), kKey);
  auto [ctx, cancel] = base::WithCancel(Context::Background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  auto cancelled = connectSecureLocalNamedPipe(ctx, &*server, 10s);
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(base::Is(cancelled.error(), base::ContextCanceled()));
  EXPECT_FALSE(server->listener);
}

TEST(SecurePipe, ASecretReachesTheChildThroughAnInheritedDescriptorOnly) {
  const std::string token = *newRandom256BitToken();
  auto fd = shareSecretWithChild(token);
  ASSERT_TRUE(fd);
  const pid_t child = fork();
  if (child == 0) {
    // What a started worker does: its descriptor 3 is the inherited pipe.
    dup2(fd->get(), 3);
    auto got = readInheritedSecret(3, 64);
    _exit(got && *got == token ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  auto big = shareSecretWithChild(std::string(65, 'a'));
  ASSERT_TRUE(big);
  EXPECT_FALSE(readInheritedSecret(big->Release(), 64));
}

}  // namespace
}  // namespace ombrel::update
