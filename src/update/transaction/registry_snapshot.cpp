// The registry half of the platform snapshot: the budget, the targets and the walk over a tree.
#include "update/transaction/platform_snapshot.h"
#include "base/formats/nesting_refusal.h"

namespace ombrel::update {
namespace {

base::Error Aggregate() { return base::Error::New("platform snapshot exceeds aggregate size limits"); }

}  // namespace

base::Error SnapshotBudget::AddItems(uint64_t n) {
  if (n > kSnapshotMaxItems - items) return Aggregate();
  items += n;
  return {};
}

base::Error SnapshotBudget::AddBytes(uint64_t n) {
  if (n > kSnapshotMaxBytes - bytes) return Aggregate();
  bytes += n;
  return {};
}

const std::array<PlatformRegistryTarget, 3>& platformRegistryTargets() {
  static const std::array<PlatformRegistryTarget, 3> targets = {{
      {"uninstall", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Halvorn LtdOmbrel"},
      {"installed_state", "SOFTWARE\\Halvorn Ltd\\Ombrel"},
      {"protocol", "SOFTWARE\\Classes\\ombrel"},
  }};
  return targets;
}

base::Result<platform::RegistryNode> snapshotRegistryNode(const platform::RegistryNode& key,
                                                          int depth, SnapshotBudget* budget) {
  if (depth > kSnapshotMaxDepth) {
    return base::Fail(base::RefusedNesting(base::Error::New("registry snapshot exceeds maximum depth")));
  }
  if (!budget) return base::Failf("registry snapshot budget is required");
  // The key's metadata first, as a registry reports it before anything is read.
  for (const platform::RawRegistryValue& v : key.values) {
    if (v.data.size() > kSnapshotMaxValueBytes) {
      return base::Failf("registry value exceeds snapshot size limit");
    }
  }
  if (base::Error e = budget->AddItems(key.values.size() + key.sub_keys.size())) {
    return base::Fail(e);
  }
  platform::RegistryNode out;
  for (const platform::RawRegistryValue& v : key.values) {
    if (base::Error e = budget->AddBytes(v.name.size())) return base::Fail(e);
    if (base::Error e = budget->AddBytes(v.data.size())) return base::Fail(e);
    out.values.push_back(v);
  }
  for (const platform::RegistrySubKey& s : key.sub_keys) {
    if (base::Error e = budget->AddBytes(s.name.size())) return base::Fail(e);
    out.sub_keys.push_back({s.name, TRY(snapshotRegistryNode(s.node, depth + 1, budget))});
  }
  return out;
}

base::Error validateRegistryNode(const platform::RegistryNode& node, int depth,
                                 SnapshotBudget* budget) {
  if (depth > kSnapshotMaxDepth) return base::RefusedNesting(base::Error::New("registry snapshot exceeds maximum depth"));
  if (!budget) return base::Error::New("registry snapshot budget is required");
  auto account = [&](uint64_t bytes) -> base::Error {
    if (budget->items >= kSnapshotMaxItems || bytes > kSnapshotMaxBytes - budget->bytes) {
      return Aggregate();
    }
    budget->items += 1;
    budget->bytes += bytes;
    return {};
  };
  for (size_t i = 0; i < node.values.size(); ++i) {
    const platform::RawRegistryValue& v = node.values[i];
    if (v.data.size() > kSnapshotMaxValueBytes) {
      return base::Error::New("registry snapshot exceeds size limits");
    }
    if (base::Error e = account(v.name.size() + v.data.size())) return e;
    if ((i > 0 && !(node.values[i - 1].name < v.name)) ||
        v.name.find('\0') != std::string::npos) {
      return base::Error::New("registry snapshot value names are invalid");
    }
  }
  for (size_t i = 0; i < node.sub_keys.size(); ++i) {
    const platform::RegistrySubKey& s = node.sub_keys[i];
    if (base::Error e = account(s.name.size())) return e;
    if (s.name.empty() || (i > 0 && !(node.sub_keys[i - 1].name < s.name)) ||
        s.name.find_first_of(std::string_view("\\\0", 2)) != std::string::npos) {
      return base::Error::New("registry snapshot subkey names are invalid");
    }
    if (base::Error e = validateRegistryNode(s.node, depth + 1, budget)) return e;
  }
  return {};
}

}  // namespace ombrel::update
