// Binding files that are no regular file: a FIFO without a writer or a device that never ends,
// named in place of a binding file, fails at once in every reader instead of hanging it.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "base/crypto/sha256.h"
#include "bindings/parsers/elite_dangerous_parser.h"
#include "bindings/parsers/ready_or_not_parser.h"
#include "binding_service_fixture.h"

namespace ombrel::bindings::testing {
namespace {

// Runs f on a thread of its own. A call still running after 10 s is a reader stuck on the file;
// it cannot be joined, so the test process ends there, failed.
template <typename F>
auto Bounded(const std::string& what, F f) {
  auto done = std::async(std::launch::async, f);
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not return\n", what.c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  return done.get();
}

TEST_F(BindingServiceTest, AFifoOrADeviceInPlaceOfABindingFileFailsAtOnce) {
  struct Case {
    const char* name;
    const char* format;
    const char* game;
  } cases[] = {
      {"pipe.yaml", "yaml", "any"},
      {"pipe.json", "json", "any"},
      {"pipe.ini", "ini", "any"},
      {"sc.xml", "xml", "starcitizen"},
  };
  for (const Case& c : cases) {
    const std::string fifo = (dir / c.name).string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ParseResult r = Bounded(std::string("ParseFile ") + c.name,
                            [&] { return service->ParseFile(fifo, c.format, c.game); });
    EXPECT_NE(r.Error.find("not a regular file"), std::string::npos) << c.name << ": " << r.Error;
    const std::string dev = Bounded(std::string("ParseFile /dev/zero as ") + c.format,
                                    [&] { return service->ParseFile("/dev/zero", c.format, c.game).Error; });
    EXPECT_NE(dev.find("not a regular file"), std::string::npos) << c.format << ": " << dev;
  }

  // The game parsers that want an official path, asked directly.
  const std::string fifo = (dir / "game.binds").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (auto* parser : std::initializer_list<Parser*>{new readyOrNotInputParser, new eliteDangerousParser}) {
    std::unique_ptr<Parser> owned(parser);
    for (const std::string& path : {fifo, std::string("/dev/zero")}) {
      auto r = Bounded("game parser on " + path, [&] { return owned->Parse(path); });
      ASSERT_FALSE(r) << path;
      EXPECT_NE(r.error().Message().find("not a regular file"), std::string::npos)
          << path << ": " << r.error().Message();
    }
  }

  // Every command execution reads the active bindings; a binding file that is a FIFO, and one
  // that is /dev/zero, leave them empty instead of holding the command forever.
  for (const char* path : {"pipe.yaml", "/dev/zero"}) {
    const std::string file = path[0] == '/' ? std::string(path) : (dir / path).string();
    profiles->Put({.ID = "p", .BindingFiles = {File(file)}});
    service->InvalidateCache("p");
    auto active = Bounded(std::string("GetActiveBindings ") + path,
                          [&] { return service->GetActiveBindings("p"); });
    EXPECT_TRUE(!active || active->empty()) << path;
    // The hash leaves out what it cannot read.
    EXPECT_EQ(Bounded(std::string("ComputeBindingsHash ") + path,
                      [&] { return service->ComputeBindingsHash("p"); }),
              base::Sha256Hex("{}"))
        << path;
  }
}

}  // namespace
}  // namespace ombrel::bindings::testing
