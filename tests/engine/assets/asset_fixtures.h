// Fixtures of the asset tests: a loopback file server with ranged requests, and tar archives
// built in the test (plain, bzip2 or gzip), so no real model file is ever copied around.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto/sha256.h"
#include "testing/test_support.h"

namespace ombrel::assets::testing {

// Serves files by path; ranges are answered by the server library (206 with Content-Range).
// A file may be held at a byte offset until Release(), so a test can cancel mid-transfer.
class FileServer {
 public:
  FileServer() {
    svr_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::string body;
      {
        std::lock_guard lk(mu_);
        ranges_.push_back(req.get_header_value("Range"));
        authorizations_.push_back(req.path + " " + req.get_header_value("Authorization"));
        if (auto r = redirects_.find(req.path); r != redirects_.end()) {
          res.status = 302;
          res.set_header("Location", r->second);  // no body: the server would apply the range to it
          return;
        }
        auto it = files_.find(req.path);
        if (it == files_.end()) {
          res.status = 404;
          return;
        }
        body = it->second;
      }
      res.set_content_provider(body.size(), "application/octet-stream",
                               [this, body](size_t offset, size_t length, httplib::DataSink& sink) {
                                 size_t n = std::min<size_t>(length, 64 * 1024);
                                 if (const size_t cut = cut_at_.load(); cut && offset + n > cut) {
                                   if (offset >= cut) {
                                     cut_at_ = 0;  // the connection drops here, once
                                     return false;
                                   }
                                   n = cut - offset;
                                 }
                                 if (hold_at_ && offset + n > hold_at_) Hold(sink);
                                 return sink.write(body.data() + offset, n);
                               });
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FileServer() {
    Release();
    svr_.stop();
    thread_.join();
  }

  void Put(const std::string& path, std::string bytes) {
    std::lock_guard lk(mu_);
    files_[path] = std::move(bytes);
  }
  // path answers 302 with this Location.
  void Redirect(const std::string& path, std::string location) {
    std::lock_guard lk(mu_);
    redirects_[path] = std::move(location);
  }
  std::string URL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> Ranges() {
    std::lock_guard lk(mu_);
    return ranges_;
  }
  // "<path> <Authorization header>" of each request, in order.
  std::vector<std::string> Authorizations() {
    std::lock_guard lk(mu_);
    return authorizations_;
  }
  // The next transfers stop before sending past offset until Release.
  void HoldAt(size_t offset) {
    std::lock_guard lk(mu_);
    hold_at_ = offset;
    held_ = false;
    released_ = false;
  }
  // The next transfer breaks off after offset bytes, once.
  void CutAt(size_t offset) { cut_at_ = offset; }
  void WaitHeld() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return held_; });
  }
  void Release() {
    std::lock_guard lk(mu_);
    released_ = true;
    hold_at_ = 0;
    cv_.notify_all();
  }

 private:
  void Hold(httplib::DataSink& sink) {
    std::unique_lock lk(mu_);
    held_ = true;
    cv_.notify_all();
    while (!released_ && sink.is_writable()) cv_.wait_for(lk, std::chrono::milliseconds(20));
  }

  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::string> redirects_;
  std::vector<std::string> ranges_;
  std::vector<std::string> authorizations_;
  std::atomic<size_t> hold_at_{0};
  std::atomic<size_t> cut_at_{0};
  bool held_ = false;
  bool released_ = false;
};

struct Entry {
  std::string name;
  std::string content;
  enum Type { kFile, kDir, kSymlink } type = kFile;
  unsigned perm = 0644;
};

enum class Compression { kNone, kBzip2, kGzip };

// A tar archive of the entries, compressed as asked.
inline std::string MakeTar(const std::vector<Entry>& entries, Compression c = Compression::kBzip2) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  if (c == Compression::kBzip2) archive_write_add_filter_bzip2(a);
  if (c == Compression::kGzip) archive_write_add_filter_gzip(a);
  size_t room = 1 << 20;  // incompressible content can come out a little larger
  for (const Entry& e : entries) room += e.content.size() + 1024;
  std::vector<char> buf(room);
  size_t used = 0;
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const Entry& e : entries) {
    archive_entry* ae = archive_entry_new();
    archive_entry_set_pathname(ae, e.name.c_str());
    if (e.type == Entry::kDir) {
      archive_entry_set_filetype(ae, AE_IFDIR);
      archive_entry_set_perm(ae, 0755);
    } else if (e.type == Entry::kSymlink) {
      archive_entry_set_filetype(ae, AE_IFLNK);
      archive_entry_set_symlink(ae, e.content.c_str());
      archive_entry_set_perm(ae, 0777);
    } else {
      archive_entry_set_filetype(ae, AE_IFREG);
      archive_entry_set_perm(ae, e.perm);
      archive_entry_set_size(ae, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, ae);
    if (e.type == Entry::kFile) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(ae);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

// Writes a file, creating its folders.
inline void Put(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  ombrel::testing::WriteFile(p, bytes);
}

inline std::string HexSha256(const std::string& bytes) { return base::Sha256Hex(bytes); }

}  // namespace ombrel::assets::testing
