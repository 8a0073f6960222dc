#include "engine/tts/import/piper_import_storage.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <map>
#include <system_error>

#include "base/text/ascii.h"
#include "base/formats/json_encoder.h"
#include "base/formats/json_raw.h"
#include "base/text/unicode.h"
#include "engine/tts/voices/imported_voices.h"
#include "engine/tts/import/piper_import_files.h"
#include "engine/tts/import/piper_model_check.h"
#include "base/files/write_all.h"

namespace ombrel::tts {
namespace {

namespace fs = std::filesystem;

// 19 printable characters and a zero byte; never changed, since every stored import is
// verified against it.
constexpr std::string_view kContentLabel{"ombrel-piper-import\0", 20};
constexpr char kFallbackName[] = "Imported voice";

bool IsLowerHex64(std::string_view s) { return s.size() == 64 && base::IsLowerHex(s); }

// The bound of each file a storage folder may hold.
int64_t StoredFileBound(const std::string& name) {
  if (name == kImportedModelFile) return kMaxImportedModelBytes;
  if (name == kImportedConfigFile) return kMaxImportedConfigBytes;
  if (name == kImportManifestFile) return kMaxImportManifestBytes;
  return 0;
}

base::Error DecodeManifest(std::string_view bytes, importedPiperManifest* m) {
  const size_t end = TRY(base::JsonValueEnd(bytes, 0));
  TRY(requireJSONEOF(bytes, end));
  const std::string_view object = base::TrimUnicodeSpace(bytes.substr(0, end));
  if (base::KindOfJson(object) != base::JsonKind::kObject) {
    return base::Error::New("not a JSON object");
  }
  for (const auto& [key, value] : base::SplitJsonObject(object)) {
    if (key == "version") {
      TRY(readJSONInteger(key, value, &m->version));
    } else if (key == "contentSha256") {
      TRY(readJSONText(key, value, &m->contentSha256));
    } else if (key == "modelSha256") {
      TRY(readJSONText(key, value, &m->modelSha256));
    } else if (key == "configSha256") {
      TRY(readJSONText(key, value, &m->configSha256));
    } else if (key == "modelSize") {
      TRY(readJSONInteger(key, value, &m->modelSize));
    } else if (key == "configSize") {
      TRY(readJSONInteger(key, value, &m->configSize));
    } else if (key == "sourceStem") {
      TRY(readJSONText(key, value, &m->sourceStem));
    } else {
      return base::Error::Format("unknown field {:?}", key);
    }
  }
  return {};
}

// The bytes of the regular files below path (path itself when it is one); links not followed.
base::Error AddRegularBytes(const fs::path& path, int64_t* total) {
  auto add = [&](const fs::directory_entry& e) -> base::Error {
    std::error_code ec;
    const fs::file_status st = e.symlink_status(ec);
    if (ec) return SystemError(ec);
    if (st.type() != fs::file_type::regular) return {};
    const uintmax_t size = e.file_size(ec);
    if (ec) return SystemError(ec);
    if (size > static_cast<uintmax_t>(kMaxImportedBytes) ||
        *total > kMaxImportedBytes - static_cast<int64_t>(size)) {
      return base::Error::New("piper import storage limit exceeded");
    }
    *total += static_cast<int64_t>(size);
    return {};
  };
  std::error_code ec;
  const fs::directory_entry top(path, ec);
  if (ec) return SystemError(ec);
  TRY(add(top));
  if (top.symlink_status(ec).type() != fs::file_type::directory) return ec ? SystemError(ec) : base::Error();
  fs::recursive_directory_iterator it(path, ec), end;
  if (ec) return SystemError(ec);
  for (; it != end; it.increment(ec)) {
    if (ec) return SystemError(ec);
    TRY(add(*it));
  }
  if (ec) return SystemError(ec);
  return {};
}

}  // namespace

base::Result<std::string> encodeImportedPiperManifest(const importedPiperManifest& m) {
  base::JsonWriter w;
  w.BeginObject()
      .IntField("version", m.version)
      .StringField("contentSha256", m.contentSha256)
      .StringField("modelSha256", m.modelSha256)
      .StringField("configSha256", m.configSha256)
      .IntField("modelSize", m.modelSize)
      .IntField("configSize", m.configSize)
      .StringField("sourceStem", m.sourceStem)
      .EndObject();
  return w.Finish();
}

base::Result<importedPiperManifest> decodeImportedPiperManifest(std::string_view bytes) {
  importedPiperManifest m;
  m.version = 0;
  TRY(DecodeManifest(bytes, &m));
  return m;
}

base::Sha256Hasher newImportedPiperContentHash() {
  base::Sha256Hasher h;
  h.Update(kContentLabel);
  return h;
}

std::string HexDigest(const base::Sha256Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string importedSourceStem(std::string_view model_path) {
  const size_t sep = model_path.find_last_of("/\\");
  std::string_view name = sep == std::string_view::npos ? model_path : model_path.substr(sep + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return cleanDisplayName(name, kFallbackName);
}

std::vector<Voice> buildImportedPiperVoices(const std::string& storage_id,
                                            const std::string& content_hash,
                                            const std::string& source_stem,
                                            const importedPiperConfig& config) {
  const std::string base_name = cleanDisplayName(source_stem, kFallbackName);
  const std::string voice_name = cleanDisplayName(config.dataset, base_name);
  std::map<int64_t, std::string> speakers;
  for (const auto& [name, id] : config.speakerIDMap) speakers[id] = cleanDisplayName(name, "");
  std::vector<Voice> out;
  for (int64_t i = 0; i < config.numSpeakers; ++i) {
    Voice v;
    v.ID = storage_id + "-s" + std::to_string(i);
    v.Engine = "piper";
    v.ModelFile = kImportedModelFile;
    v.ModelConfigFile = kImportedConfigFile;
    v.SampleRate = config.sampleRate;
    v.SpeakerID = i;
    v.ImplementationVersion = content_hash;
    v.StorageID = storage_id;
    if (config.numSpeakers == 1) {
      v.Name = voice_name;
    } else {
      auto it = speakers.find(i);
      v.Name = voice_name + " \u2014 " +
               (it != speakers.end() && !it->second.empty() ? it->second
                                                            : "Speaker " + std::to_string(i));
    }
    v.Gender = "neutral";
    v.Description = "Imported on-device voice";
    v.Languages = {config.language.code};
    v.UserImported = true;
    out.push_back(std::move(v));
  }
  return out;
}

base::Result<size_t> ImportedModelReader::Read(char* buf, size_t n) {
  ssize_t got;
  do {
    got = ::read(fd_, buf, n);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return base::Fail(base::Wrapf(SystemError(errno), "read {}", label_));
  const std::string_view bytes(buf, static_cast<size_t>(got));
  if (copy_fd_ >= 0) {
    if (int e = base::WriteAll(copy_fd_, bytes)) {
      copy_failure_ = base::Wrap(SystemError(e), "write staged Piper model");
      return base::Fail(copy_failure_);
    }
  }
  if (content_) content_->Update(bytes);
  model_.Update(bytes);
  return bytes.size();
}

base::Result<int64_t> importedPiperStorageFootprint(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
  if (ec) return base::Fail(base::Wrap(SystemError(ec), "read Piper import storage"));
  if (names.size() != 3) {
    return base::Failf("piper import storage must contain only its model, config, and manifest");
  }
  int64_t total = 0;
  for (const std::string& name : names) {
    const int64_t bound = StoredFileBound(name);
    if (bound == 0) return base::Failf("unsupported file {:?} in Piper import storage", name);
    const fs::file_status st = fs::symlink_status(folder / name, ec);
    if (ec) {
      return base::Fail(base::Wrapf(SystemError(ec), "inspect stored Piper file {:?}", name));
    }
    const uintmax_t size =
        st.type() == fs::file_type::regular ? fs::file_size(folder / name, ec) : 0;
    if (ec || size < 1 || size > static_cast<uintmax_t>(bound)) {
      return base::Failf("stored Piper file {:?} is not a bounded regular file", name);
    }
    total += static_cast<int64_t>(size);
  }
  return total;
}

base::Result<ImportedStorageUsage> importedPiperStorageUsage(const fs::path& voices,
                                                             std::string_view skip) {
  std::vector<fs::path> counted;
  std::error_code ec;
  fs::directory_iterator it(voices, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool leftover = name.starts_with(kImportStagingPrefix) ||
                          name.starts_with(kImportRemovalPrefix);
    if ((name.starts_with(kImportedStoragePrefix) || leftover) && name != skip) {
      counted.push_back(it->path());
    }
  }
  if (ec) return base::Fail(base::Wrap(SystemError(ec), "read Piper storage"));
  ImportedStorageUsage usage;
  for (const fs::path& entry : counted) {
    ++usage.count;
    TRY_WRAP(AddRegularBytes(entry, &usage.bytes), "measure Piper storage");
  }
  return usage;
}

base::Result<std::vector<Voice>> loadImportedPiperStorage(const fs::path& folder,
                                                          std::string_view storage_id) {
  if (!isImportedPiperStorageID(storage_id) || folder.filename().string() != storage_id) {
    return base::Failf("invalid Piper storage identity");
  }
  TRY(importedPiperStorageFootprint(folder));
  const std::string manifest_bytes = TRY(
      readBoundedRegularFile(folder / kImportManifestFile, kMaxImportManifestBytes,
                             "Piper import manifest"));
  auto manifest = decodeImportedPiperManifest(manifest_bytes);
  if (!manifest) return base::Fail(base::Wrap(manifest.error(), "decode Piper import manifest"));
  const std::string_view content_id = storage_id.substr(sizeof(kImportedStoragePrefix) - 1);
  if (manifest->version != 1 || manifest->contentSha256 != content_id ||
      !IsLowerHex64(manifest->contentSha256) || !IsLowerHex64(manifest->modelSha256) ||
      !IsLowerHex64(manifest->configSha256)) {
    return base::Failf("invalid Piper import manifest identity");
  }
  if (manifest->modelSize < 1 || manifest->modelSize > kMaxImportedModelBytes ||
      manifest->configSize < 1 || manifest->configSize > kMaxImportedConfigBytes) {
    return base::Failf("invalid Piper import manifest sizes");
  }
  const std::string config_bytes = TRY(readBoundedRegularFile(
      folder / kImportedConfigFile, kMaxImportedConfigBytes, "stored Piper config"));
  if (static_cast<int64_t>(config_bytes.size()) != manifest->configSize) {
    return base::Failf("stored Piper config size does not match its manifest");
  }
  if (base::Sha256Hex(config_bytes) != manifest->configSha256) {
    return base::Failf("stored Piper config checksum does not match its manifest");
  }
  const importedPiperConfig config = TRY(parseImportedPiperConfig(config_bytes));

  RegularFile model =
      TRY(openRegularFile(folder / kImportedModelFile, kMaxImportedModelBytes, "stored Piper model"));
  if (model.size() != manifest->modelSize) {
    base::Error closed = base::Wrap(model.Close(), "close stored Piper model");
    return base::Fail(base::Join(
        base::Error::New("stored Piper model size does not match its manifest"), closed));
  }
  base::Sha256Hasher content = newImportedPiperContentHash();
  ImportedModelReader reader(model.fd(), "stored Piper model", &content);
  base::Error checked = validateONNXModel(reader, model.size(), config.numSpeakers > 1);
  base::Error closed = base::Wrap(model.Close(), "close stored Piper model");
  if (checked || closed) return base::Fail(base::Join(checked, closed));
  if (HexDigest(reader.ModelDigest()) != manifest->modelSha256) {
    return base::Failf("stored Piper model checksum does not match its manifest");
  }
  content.Update(std::string_view("\0", 1));
  content.Update(config_bytes);
  if (HexDigest(content.Final()) != manifest->contentSha256) {
    return base::Failf("stored Piper content identity does not match its manifest");
  }
  return buildImportedPiperVoices(std::string(storage_id), manifest->contentSha256,
                                  manifest->sourceStem, config);
}

}  // namespace ombrel::tts
