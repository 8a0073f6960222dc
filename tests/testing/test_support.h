// Shared helpers for tests: temporary folders and paths of the source tree.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::testing {

// A fresh folder, removed with everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with null, unsets) one environment variable and puts back what was there before when
// it goes away, so that a test leaves no variable pointing at a folder it removed.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Makes a file or folder immutable (the kernel's flag, which even root cannot move or delete
// past) while it lives, wherever it is moved meanwhile; held() is false where the file system
// or the process cannot.
class Immutable {
 public:
  explicit Immutable(const std::filesystem::path& path);
  ~Immutable();
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// The source tree's root (for fixtures and third_party/).
std::filesystem::path SourceDir();

void WriteFile(const std::filesystem::path& p, const std::string& content);

// A throwaway self-signed certificate and its key, made with the openssl tool, valid for one
// day for the subject alternative name given (e.g. "IP:127.0.0.1", "DNS:gateway.example.test").
bool WriteSelfSignedCertificate(const std::string& cert_file, const std::string& key_file,
                                const std::string& subject_alt_name);
std::string ReadFile(const std::filesystem::path& p);

// The permission bits of p (symbolic links followed); ~0u when it cannot be read.
unsigned FileMode(const std::filesystem::path& p);
// The names in dir that begin with prefix, sorted.
std::vector<std::string> NamesStartingWith(const std::filesystem::path& dir, std::string_view prefix);

// Polls pred every 5 ms until it holds or the timeout passes (real time): for work that a
// background task finishes. The last answer of pred.
bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace ombrel::testing
