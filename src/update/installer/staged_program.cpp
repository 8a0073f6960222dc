#include "update/installer/staged_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.h"
#include "update/durable/work_dirs.h"

namespace ombrel::update {

void removeStagedProgramFolders(const std::filesystem::path& app_dir) {
  const std::filesystem::path parent = app_dir.parent_path();
  platform::UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!parent_fd) return;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(parent, ec)) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with(kStagedProgramPrefix)) continue;
    const std::string_view hex = std::string_view(name).substr(kStagedProgramPrefix.size());
    if (hex.size() != 32 || hex.find_first_not_of("0123456789abcdef") != std::string_view::npos) continue;
    platform::UniqueFd dir(::openat(parent_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st{};
    if (!dir || ::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    if (emptyFolderNoFollow(dir.get())) continue;
    ::unlinkat(parent_fd.get(), name.c_str(), AT_REMOVEDIR);
  }
}

}  // namespace ombrel::update
