#include "app/onboarding/demo/demo_data_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <type_traits>
#include <nlohmann/json.hpp>

#include "app/auth/session/private_files.h"
#include "base/files/atomic_file.h"
#include "base/formats/bounded_json.h"
#include "base/formats/json_encoder.h"
#include "base/formats/json_record.h"
#include "base/files/read_file.h"
#include "base/errors/scope_exit.h"
#include "base/crypto/sha256.h"
#include "base/text/trim.h"
#include "base/crypto/uuid.h"

namespace ombrel::app {

constexpr auto JsonFieldsOf(const DemoDataReferenceSummary*) {
  using R = DemoDataReferenceSummary;
  return std::tuple{base::JsonKey("id", &R::ID), base::JsonKey("label", &R::Label),
                    base::JsonKey("createdAt", &R::CreatedAt)};
}
void WriteJson(base::JsonWriter& w, const DemoDataReferenceSummary& v) { base::WriteJsonRecord(w, v); }

constexpr auto JsonFieldsOf(const DemoDataPreference*) {
  using R = DemoDataPreference;
  return std::tuple{base::JsonKey("objected", &R::Objected), base::JsonKey("policy", &R::Policy),
                    base::JsonKey("recordCount", &R::RecordCount), base::JsonKey("records", &R::Records),
                    base::JsonKey("cleanupPending", &R::CleanupPending)};
}

using nlohmann::json;

namespace {

// Fixed for good: every stored file's key depends on it.
constexpr std::string_view kKeyLabel = "ombrel-demo-quality-review-store-v1";
// 100 references of at most 4 KiB each, with room for their other fields and the seal.
constexpr uint64_t kStoreFileLimit = 1u << 20;

base::Error InvalidStore() { return base::Error::New("invalid demo data store"); }

// The stored form of an expiry: UTC, a fraction only when it is not zero.
std::string StoredExpiry(const base::Time& t) { return base::FormatRFC3339Nano(t.UTC()); }

// Reads the file through one descriptor and refuses it unless only its owner may use it.
base::Result<std::string> ReadOwnerOnly(const std::filesystem::path& path) {
  int fd = TRY(base::OpenUserFile(path, kStoreFileLimit));
  auto closer = base::ScopeExit([fd] { close(fd); });
  struct stat st;
  if (fstat(fd, &st) != 0) return base::Fail(base::Error::Format("stat {}: {}", path.string(), std::strerror(errno)));
  if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    return base::Fail(base::Error::Format("{} has mode {:04o} or another owner: only its owner may use it",
                                          path.string(), st.st_mode & 07777));
  }
  return base::ReadOpenedUserFile(fd, path, kStoreFileLimit);
}

// A whole number that the field holds. The JSON library converts any number, a fraction or one
// out of the field's range too (undefined behaviour for the latter), so those are refused here.
template <typename T>
bool ReadWholeNumber(const json& v, T& out) {
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(u);
    return true;
  }
  if (!v.is_number_integer() || std::is_unsigned_v<T>) return false;
  const int64_t i = v.get<int64_t>();
  if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
      i > static_cast<int64_t>(std::numeric_limits<T>::max())) {
    return false;
  }
  out = static_cast<T>(i);
  return true;
}

template <typename T>
bool ReadMember(const json& obj, const char* key, T& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) return ReadWholeNumber(*it, out);
  try {
    out = it->get<T>();
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

}  // namespace

void WriteJson(base::JsonWriter& w, const DemoDataPreference& v) { base::WriteJsonRecord(w, v); }

base::Result<std::string> encodeDemoDataStoreState(const demoDataStoreState& s) {
  using base::OmitEmpty;
  base::JsonWriter w;
  w.BeginObject().IntField("version", 1).BoolField("objected", s.objected);
  w.UintField("preferenceGeneration", s.preferenceGeneration, OmitEmpty::kYes);
  w.ArrayField("references", s.references, [](base::JsonWriter& w, const demoDataReference& r) {
    w.BeginObject()
        .StringField("id", r.id)
        .StringField("reference", r.reference)
        .StringField("created_at", r.createdAt)
        .StringField("expires_at", r.expiresAt, OmitEmpty::kYes)
        .BoolField("pendingConfirmation", r.pendingConfirmation, OmitEmpty::kYes)
        .UintField("preferenceGeneration", r.preferenceGeneration, OmitEmpty::kYes)
        .BoolField("cleanupPending", r.cleanupPending, OmitEmpty::kYes)
        .EndObject();
  });
  w.EndObject();
  return w.Finish();
}

base::Result<demoDataStoreState> decodeDemoDataStoreState(std::string_view bytes) {
  json doc = base::ParseJson(bytes);
  if (doc.is_discarded() || !doc.is_object()) return base::Fail(InvalidStore());
  demoDataStoreState s;
  s.version = 0;
  json refs = json::array();
  if (!ReadMember(doc, "version", s.version) || s.version != 1 || !ReadMember(doc, "objected", s.objected) ||
      !ReadMember(doc, "preferenceGeneration", s.preferenceGeneration) || !ReadMember(doc, "references", refs) ||
      !refs.is_array()) {
    return base::Fail(InvalidStore());
  }
  for (const json& r : refs) {
    if (!r.is_object()) return base::Fail(InvalidStore());
    demoDataReference ref;
    if (!ReadMember(r, "id", ref.id) || !ReadMember(r, "reference", ref.reference) ||
        !ReadMember(r, "created_at", ref.createdAt) || !ReadMember(r, "expires_at", ref.expiresAt) ||
        !ReadMember(r, "pendingConfirmation", ref.pendingConfirmation) ||
        !ReadMember(r, "preferenceGeneration", ref.preferenceGeneration) ||
        !ReadMember(r, "cleanupPending", ref.cleanupPending)) {
      return base::Fail(InvalidStore());
    }
    s.references.push_back(std::move(ref));
  }
  return s;
}

std::filesystem::path demoDataStorePath(const std::filesystem::path& configFolder) {
  return configFolder / kDemoDataStoreFile;
}

demoDataStore::demoDataStore(demoDataStoreOptions options) : options_(std::move(options)) {}

base::Time demoDataStore::now() const {
  return options_.now ? options_.now() : base::Time::FromTimePoint(std::chrono::system_clock::now());
}

base::Result<std::string> demoDataStore::key() const {
  auto id = platform::AppSpecificMachineID(kKeyLabel, options_.machineID);
  if (!id || base::TrimASCIISpace(*id).empty()) return base::Fail(base::Error::New("derive demo data store key"));
  std::string material = *id;
  material.push_back('\0');
  material.append(kKeyLabel);
  return std::string(base::DigestBytes(base::Sha256(material)));
}

base::Result<demoDataStoreState> demoDataStore::loadLocked() {
  auto sealed = ReadOwnerOnly(options_.path);
  if (!sealed) {
    if (base::IsFileMissing(sealed.error())) return demoDataStoreState{};
    return base::Fail(base::Wrap(sealed.error(), "read demo data store"));
  }
  std::string k = TRY(key());
  auto plain = openPrivateFileGCM(k, *sealed);
  if (!plain) return base::Fail(base::Wrap(plain.error(), "decrypt demo data store"));
  demoDataStoreState state = TRY(decodeDemoDataStoreState(*plain));
  base::Time at = now();
  size_t before = state.references.size();
  std::erase_if(state.references, [&](const demoDataReference& r) {
    auto expiry = base::ParseRFC3339(r.expiresAt);
    return expiry && *expiry <= at;
  });
  if (state.references.size() != before) TRY(saveLocked(state));
  return state;
}

base::Error demoDataStore::saveLocked(const demoDataStoreState& state) {
  auto bytes = encodeDemoDataStoreState(state);
  if (!bytes) return base::Wrap(bytes.error(), "encode demo data store");
  auto k = key();
  if (!k) return k.error();
  auto sealed = sealPrivateFileGCM(*k, *bytes);
  if (!sealed) return base::Wrap(sealed.error(), "encrypt demo data store");
  base::Error err = options_.writeFile ? options_.writeFile(options_.path, *sealed)
                                       : atomicWriteOwnerOnlyFile(options_.path, *sealed);
  if (err && !writeWasInstalled(err)) return base::Wrap(err, "write demo data store");
  return {};
}

base::Result<DemoDataPreference> demoDataStore::preference(const DemoQualityReviewPolicy& policy) {
  std::lock_guard lk(mu);
  demoDataStoreState state = TRY(loadLocked());
  DemoDataPreference p{.Objected = state.objected, .Policy = policy,
                       .RecordCount = int64_t(state.references.size())};
  for (size_t i = 0; i < state.references.size(); ++i) {
    const demoDataReference& r = state.references[i];
    p.Records.push_back({r.id, fmt::format("Preview record {}", i + 1), r.createdAt});
    p.CleanupPending += r.cleanupPending;
  }
  return p;
}

base::Result<demoDataStore::authority> demoDataStore::reviewAuthorityLocked() {
  demoDataStoreState state = TRY(loadLocked());
  return authority{state.objected, state.preferenceGeneration};
}

base::Result<demoDataStore::authority> demoDataStore::reviewAuthority() {
  std::lock_guard lk(mu);
  return reviewAuthorityLocked();
}

base::Result<bool> demoDataStore::prepareIfAllowed(std::string_view reference, std::string_view expiresAt,
                                                   uint64_t generation) {
  std::string ref(base::TrimASCIISpace(reference));
  if (ref.empty() || ref.size() > kDemoDataReferenceMaxBytes) {
    return base::Fail(base::Error::New("invalid demo data reference"));
  }
  auto expiry = base::ParseRFC3339(expiresAt);
  if (!expiry || *expiry <= now()) return base::Fail(base::Error::New("invalid demo data reference expiry"));
  std::string stored = StoredExpiry(*expiry);
  std::lock_guard lk(mu);
  demoDataStoreState state = TRY(loadLocked());
  if (state.objected || state.preferenceGeneration != generation) return false;
  for (demoDataReference& r : state.references) {
    if (r.reference != ref) continue;
    if (r.expiresAt != stored) {
      r.expiresAt = stored;
      TRY(saveLocked(state));
    }
    return true;
  }
  if (state.references.size() >= kDemoDataReferenceLimit) return false;
  demoDataReference added{.id = TRY(base::NewUUID()), .reference = ref,
                          .createdAt = base::FormatRFC3339(now().UTC()), .expiresAt = stored,
                          .pendingConfirmation = true, .preferenceGeneration = generation};
  state.references.push_back(std::move(added));
  TRY(saveLocked(state));
  return true;
}

base::Error demoDataStore::markConfirmed(std::string_view reference, uint64_t generation) {
  std::lock_guard lk(mu);
  auto state = loadLocked();
  if (!state) return state.error();
  if (state->objected || state->preferenceGeneration != generation) return {};
  for (demoDataReference& r : state->references) {
    if (r.reference != reference || r.preferenceGeneration != generation) continue;
    r.pendingConfirmation = false;
    r.cleanupPending = false;
    return saveLocked(*state);
  }
  return {};
}

base::Result<demoDataStore::preferenceChange> demoDataStore::beginPreferenceChange(bool cleanConfirmed) {
  std::lock_guard clk(confirmationMu);
  for (auto& [id, cancel] : confirmations) cancel();
  confirmations.clear();
  std::lock_guard lk(mu);
  preferenceChange change{.state = TRY(loadLocked())};
  change.state.objected = true;
  change.state.preferenceGeneration++;
  for (demoDataReference& r : change.state.references) {
    if (!r.pendingConfirmation && !r.cleanupPending && !cleanConfirmed) continue;
    r.cleanupPending = true;
    change.cleanup.push_back(r);
  }
  TRY(saveLocked(change.state));
  return change;
}

base::Result<demoDataStoreState> demoDataStore::finishPreferenceChange(bool objected,
                                                                       const std::vector<demoDataReference>& cleaned,
                                                                       uint64_t generation) {
  std::lock_guard lk(mu);
  demoDataStoreState state = TRY(loadLocked());
  std::erase_if(state.references, [&](const demoDataReference& r) {
    return std::any_of(cleaned.begin(), cleaned.end(), [&](const demoDataReference& c) { return c.id == r.id; });
  });
  if (state.preferenceGeneration == generation) {
    state.objected = objected;
    TRY(saveLocked(state));
    return state;
  }
  TRY(saveLocked(state));
  return base::Fail(base::Error::New("demo data preference changed during cleanup"));
}

base::Result<demoDataStore::confirmation> demoDataStore::beginConfirmation(uint64_t generation,
                                                                           const base::Context* parent) {
  std::lock_guard clk(confirmationMu);
  authority a;
  {
    std::lock_guard lk(mu);
    a = TRY(reviewAuthorityLocked());
  }
  if (a.objected || a.generation != generation) return confirmation{.context = base::Context::Background()};
  base::CancelableContext child = base::WithCancel(parent ? *parent : base::Context::Background());
  uint64_t id = ++nextConfirmation;
  confirmations[id] = child.cancel;
  return confirmation{.context = child.ctx, .id = id, .allowed = true};
}

void demoDataStore::finishConfirmation(uint64_t id) {
  std::lock_guard clk(confirmationMu);
  auto it = confirmations.find(id);
  if (it == confirmations.end()) return;
  it->second();
  confirmations.erase(it);
}

base::Result<demoDataStore::referenceList> demoDataStore::references() {
  std::lock_guard lk(mu);
  demoDataStoreState state = TRY(loadLocked());
  referenceList list{.references = state.references, .objected = state.objected};
  std::stable_sort(list.references.begin(), list.references.end(),
                   [](const demoDataReference& a, const demoDataReference& b) { return a.createdAt > b.createdAt; });
  return list;
}

base::Result<demoDataStore::removal> demoDataStore::remove(std::string_view id) {
  std::lock_guard lk(mu);
  demoDataStoreState state = TRY(loadLocked());
  auto it = std::find_if(state.references.begin(), state.references.end(),
                         [&](const demoDataReference& r) { return r.id == id; });
  if (it == state.references.end()) return removal{};
  removal out{.found = true, .removed = *it};
  state.references.erase(it);
  TRY(saveLocked(state));
  return out;
}

}  // namespace ombrel::app
