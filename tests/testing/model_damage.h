// Damaged copies of speech models, made at test time from real or test models: cut short,
// overwritten, replaced by text, or edited (tools/testmodels/damage.py: a metadata key gone, an
// input renamed, an operator nobody implements). A model folder is copied whole and one of its
// files damaged, so the copy can be handed to the product's own loading code.
//
//   const ModelDamage cases[] = {{"cut at 100,000 bytes", Cut(100000)}, {"no T", Edit({"drop-meta", "T"})}};
//   ASSERT_TRUE(DamagedCopy(models.streaming_dir, dir / "m", "encoder.onnx", c.damage));
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/test_models.h"
#include "testing/test_support.h"

namespace ombrel::testing {

struct Damage {
  enum class Kind { kCut, kCutFraction, kOverwrite, kText, kEdit } kind = Kind::kCut;
  size_t bytes = 0;                // kCut: keep this many; kOverwrite: this many from offset
  double fraction = 0;             // kCutFraction: keep this share of the file
  size_t offset = 0;               // kOverwrite
  std::string text;                // kText: the whole new content
  std::vector<std::string> edit;   // kEdit: damage.py's operation and arguments
};

inline Damage Cut(size_t keep) {
  Damage d;
  d.kind = Damage::Kind::kCut;
  d.bytes = keep;
  return d;
}
inline Damage CutFraction(double keep) {
  Damage d;
  d.kind = Damage::Kind::kCutFraction;
  d.fraction = keep;
  return d;
}
// Overwrites n bytes from offset with 0xff: the structure there no longer parses.
inline Damage Overwrite(size_t offset, size_t n) {
  Damage d;
  d.kind = Damage::Kind::kOverwrite;
  d.offset = offset;
  d.bytes = n;
  return d;
}
inline Damage Text(std::string content) {
  Damage d;
  d.kind = Damage::Kind::kText;
  d.text = std::move(content);
  return d;
}
inline Damage Edit(std::vector<std::string> args) {
  Damage d;
  d.kind = Damage::Kind::kEdit;
  d.edit = std::move(args);
  return d;
}

struct ModelDamage {
  const char* name;
  Damage damage;
};

// Writes the damaged form of the file at src to dst.
[[nodiscard]] inline ::testing::AssertionResult DamageFile(const std::filesystem::path& src,
                                                           const std::filesystem::path& dst,
                                                           const Damage& d) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::remove(dst, ec);
  if (d.kind == Damage::Kind::kEdit) {
    std::string cmd = test_models_detail::QuoteForShell(
                          test_models_detail::Tool("damage.py").string()) +
                      " " + test_models_detail::QuoteForShell(src.string()) + " " +
                      test_models_detail::QuoteForShell(dst.string());
    for (const std::string& a : d.edit) cmd += " " + test_models_detail::QuoteForShell(a);
    if (int rc = std::system(cmd.c_str()); rc != 0) {
      return ::testing::AssertionFailure() << "damage.py failed (" << rc << "): " << cmd;
    }
    return ::testing::AssertionSuccess();
  }
  std::string bytes = d.kind == Damage::Kind::kText ? d.text : ReadFile(src);
  switch (d.kind) {
    case Damage::Kind::kCut:
      bytes.resize(std::min(bytes.size(), d.bytes));
      break;
    case Damage::Kind::kCutFraction:
      bytes.resize(static_cast<size_t>(static_cast<double>(bytes.size()) * d.fraction));
      break;
    case Damage::Kind::kOverwrite:
      for (size_t i = d.offset; i < d.offset + d.bytes && i < bytes.size(); ++i) bytes[i] = '\xff';
      break;
    default:
      break;
  }
  WriteFile(dst, bytes);
  return ::testing::AssertionSuccess();
}

// A copy of the folder src at dst (links followed), with the file named `file` damaged.
[[nodiscard]] inline ::testing::AssertionResult DamagedCopy(const std::filesystem::path& src,
                                                            const std::filesystem::path& dst,
                                                            const std::string& file,
                                                            const Damage& d) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::remove_all(dst, ec);
  fs::create_directories(dst);
  for (const auto& e : fs::directory_iterator(src)) {
    fs::copy_file(e.path(), dst / e.path().filename(), fs::copy_options::overwrite_existing, ec);
    if (ec) return ::testing::AssertionFailure() << "copy " << e.path() << ": " << ec.message();
  }
  return DamageFile(src / file, dst / file, d);
}

}  // namespace ombrel::testing
