// The durable writes the crash-safety tests kill: each writes "generation" N of its content
// into a folder through the product's own code (in a child process), and loads what is there
// the way the next start would (in the test).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/errors/error.h"

namespace ombrel::crashsafety {

struct DurableWriter {
  std::string name;
  // Writes generation gen (1, 2, 3...) over whatever earlier generations left in dir.
  std::function<base::Error(const std::filesystem::path& dir, int gen)> write;
  // The generation the next load finds; 0 when the load, by design, restores nothing (the
  // session's revocation marker stands); an error when it fails.
  std::function<base::Result<int>(const std::filesystem::path& dir)> load;
};

const std::vector<DurableWriter>& DurableWriters();
// The swap of a model asset's installed folder (model_promotion_test.cpp).
DurableWriter ModelPromotionWriter();
// A first community install (community_install_test.cpp).
DurableWriter CommunityInstallWriter();
const DurableWriter* FindDurableWriter(std::string_view name);

}  // namespace ombrel::crashsafety
