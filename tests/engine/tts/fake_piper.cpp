// A stand-in for the Piper program in tests, following its contract: text on standard input,
// raw 16-bit mono PCM on standard output, diagnostics on standard error, status 0 on success.
// FAKE_PIPER_MODE picks a behaviour: "ok" (the default: 160 samples per input byte, each the
// byte's value times 10), "truncate" (7 bytes), "empty", "fail" (100 KiB of diagnostics, exit
// 3), "stall" (never answers), "flood" (output without end), "slow" (as "ok", after 2 s) and
// "grandchild" (as "ok", leaving behind a sleeping child whose pid goes to FAKE_PIPER_CHILD).
// FAKE_PIPER_LOG names a file that receives the arguments, one a line, then the text;
// FAKE_PIPER_RUNS one that gets a line for every run.
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

void WriteAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) std::exit(9);
    p += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* m = std::getenv("FAKE_PIPER_MODE");
  const std::string mode = m ? m : "ok";
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (const char* log = std::getenv("FAKE_PIPER_LOG")) {
    if (FILE* f = std::fopen(log, "w")) {
      for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
      std::fprintf(f, "%s", text.c_str());
      std::fclose(f);
    }
  }
  if (const char* runs = std::getenv("FAKE_PIPER_RUNS")) {
    if (FILE* f = std::fopen(runs, "a")) {
      std::fprintf(f, "run\n");
      std::fclose(f);
    }
  }
  if (mode == "grandchild") {
    const pid_t child = ::fork();
    if (child == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
      ::sleep(600);
      ::_exit(0);
    }
    if (const char* where = std::getenv("FAKE_PIPER_CHILD")) {
      if (FILE* f = std::fopen(where, "w")) {
        std::fprintf(f, "%d", static_cast<int>(child));
        std::fclose(f);
      }
    }
  }
  if (mode == "stall") {
    ::sleep(600);
    return 0;
  }
  if (mode == "flood") {
    std::vector<char> block(65536, 1);
    for (;;) WriteAll(1, block.data(), block.size());
  }
  if (mode == "fail") {
    std::string noise(100 * 1024, 'e');
    noise = "  " + noise;
    WriteAll(2, noise.data(), noise.size());
    return 3;
  }
  if (mode == "empty") return 0;
  if (mode == "truncate") {
    WriteAll(1, "1234567", 7);
    return 0;
  }
  if (mode == "slow") ::sleep(2);
  std::vector<int16_t> pcm;
  for (unsigned char c : text) pcm.insert(pcm.end(), 160, static_cast<int16_t>(c * 10));
  WriteAll(1, pcm.data(), 2 * pcm.size());
  return 0;
}
