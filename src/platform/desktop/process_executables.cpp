// The window monitor's listing of every process's executable, every 2 s: it reads the same
// files as ListProcesses' name and path, with as few system calls as a poll of every process
// can afford. Each file is named relative to one open folder of the process tree (no walk from
// the root), the link is read without a stat first, and a file that ends within the buffer is
// read once.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/desktop/processes.h"

namespace ombrel::platform {
namespace {

// At most limit bytes of the file at rel under dir; empty when it cannot be read. /proc's files
// claim a size of 0, so the bound is kept by the read, and what came before it is kept (a long
// command line still names its program); a regular file that claims more than the bound (a
// copied tree) is refused, as the shared reader refuses it. The open does not block on a FIFO.
std::string ReadProcFileAt(int dir, const char* rel, size_t limit) {
  const int fd = ::openat(dir, rel, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return {};
  std::string out(limit + 1, '\0');
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
    // A short read is the end of a /proc file and of a regular one; a pipe in the file's
    // place yields only what it holds now.
    if (got < out.size()) break;
  }
  if (got > limit) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > limit)) got = 0;
    else got = limit;
  }
  ::close(fd);
  out.resize(got);
  return out;
}

std::string ReadLinkAt(int dir, const char* rel) {
  std::string out(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(dir, rel, out.data(), out.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < out.size()) {
      out.resize(static_cast<size_t>(n));
      return out;
    }
    out.resize(out.size() * 2);  // may have been cut short
  }
}

}  // namespace

base::Result<std::vector<ProcessExecutableEntry>> ListProcessExecutables(const std::string& proc_root,
                                                                         const ProcessScope* scope,
                                                                         ProcessScopeCache* cache) {
  DIR* tree = ::opendir(proc_root.c_str());
  if (tree == nullptr) {
    return base::Failf("list processes: {}", std::generic_category().message(errno));
  }
  const int dir = ::dirfd(tree);
  std::vector<ProcessExecutableEntry> out;
  std::string rel;
  if (scope == nullptr) cache = nullptr;
  if (cache != nullptr) ++cache->poll;
  while (const dirent* entry = ::readdir(tree)) {
    const char* name = entry->d_name;
    const size_t len = std::strlen(name);
    int64_t pid = 0;
    // Process folders only, by a name that is a number throughout.
    const auto [end, ec] = std::from_chars(name, name + len, pid);
    if (len == 0 || ec != std::errc() || end != name + len || !std::isdigit(static_cast<unsigned char>(*name))) {
      continue;
    }
    struct stat folder {};
    if (cache != nullptr) {
      // The owner is checked on every poll: it changes with the process's user.
      if (::fstatat(dir, name, &folder, AT_SYMLINK_NOFOLLOW) != 0 || folder.st_uid != scope->uid) continue;
    } else if (scope != nullptr && !ProcessInScope(dir, name, *scope)) {
      continue;
    }
    rel.assign(name, len);
    const size_t base = rel.size();
    rel.append("/exe");
    const std::string exeLink = ReadLinkAt(dir, rel.c_str());
    ProcessScopeCache::Entry* known = nullptr;
    bool fresh = false;
    if (cache != nullptr) {
      const int64_t ctime = int64_t{folder.st_ctim.tv_sec} * 1'000'000'000 + folder.st_ctim.tv_nsec;
      known = &cache->entries[pid];
      fresh = known->poll == 0 || !known->settled || known->folder_ino != folder.st_ino ||
              known->folder_ctime_ns != ctime || known->exe != exeLink;
      if (fresh) *known = {folder.st_ino, ctime, exeLink, {}, false, 0};
      known->poll = cache->poll;
      // Out of scope before and the same program since: its command line is not needed.
      if (!fresh && !known->in_scope) continue;
    }
    rel.resize(base);
    rel.append("/cmdline");
    const std::string cmdline = ReadProcFileAt(dir, rel.c_str(), 8192);
    if (known != nullptr) {
      if (fresh || known->cmdline != cmdline) {
        known->cmdline = cmdline;
        known->in_scope = ProcessInScope(dir, name, *scope);
        // Caught in its exec, a game would otherwise stay out for as long as it runs.
        known->settled = known->in_scope || !ProcessEnvironmentReadsEmpty(dir, name);
      }
      if (!known->in_scope) continue;
    }
    std::string comm;
    if (exeLink.empty() && cmdline.empty()) {
      if (scope != nullptr) continue;  // no session's program
      // A kernel thread (or a process that has ended): its name is all there is.
      rel.resize(base);
      rel.append("/comm");
      comm = ReadProcFileAt(dir, rel.c_str(), 256);
      if (comm.empty()) continue;
      if (comm.back() == '\n') comm.pop_back();
    }
    ProcessExecutable exe = ExecutableOf(exeLink, cmdline, comm);
    out.push_back({pid, std::move(exe.name), std::move(exe.path)});
  }
  ::closedir(tree);
  if (cache != nullptr) std::erase_if(cache->entries, [&](const auto& e) { return e.second.poll != cache->poll; });
  return out;
}

}  // namespace ombrel::platform
