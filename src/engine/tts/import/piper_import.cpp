#include "engine/tts/import/piper_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "base/files/atomic_file.h"
#include "base/errors/log.h"
#include "base/text/quote.h"
#include "base/crypto/random.h"
#include "base/errors/scope_exit.h"
#include "base/text/unicode.h"
#include "engine/tts/import/import_screening.h"
#include "engine/tts/voices/imported_voices.h"
#include "engine/tts/import/piper_import_files.h"
#include "engine/tts/import/piper_import_storage.h"
#include "engine/tts/import/piper_model_check.h"

namespace ombrel::tts {
namespace {

namespace fs = std::filesystem;

std::mutex& importMu() {
  static std::mutex mu;
  return mu;
}

fs::path VoicesFolder(const fs::path& model_root) { return model_root / "tts"; }

base::Error CreateVoicesFolder(const fs::path& voices) {
  std::error_code ec;
  fs::create_directories(voices.parent_path(), ec);
  if (ec) return SystemError(ec);
  if (::mkdir(voices.c_str(), 0700) != 0 && errno != EEXIST) return SystemError(errno);
  return {};
}

// Steps 6 to 9 of an install: the model copied into the staging folder while it is checked
// and hashed.
base::Result<std::string> CopyCheckedModel(const fs::path& staged, const fs::path& model_path,
                                           bool multi_speaker, base::Sha256Hasher* content,
                                           int64_t* model_size) {
  const int copy = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          0600);
  if (copy < 0) return base::Fail(base::Wrap(SystemError(errno), "create staged Piper model"));
  RegularFile staged_file(copy, 0);
  auto source = openRegularFile(model_path, kMaxImportedModelBytes, "Piper model");
  if (!source) {
    return base::Fail(
        base::Join(source.error(), base::Wrap(staged_file.Close(), "close staged Piper model")));
  }
  ImportedModelReader reader(source->fd(), "Piper model", content, copy);
  base::Error checked = validateONNXModel(reader, source->size(), multi_speaker);
  if (reader.CopyFailure()) checked = reader.CopyFailure();
  base::Error flushed;
  if (!checked && ::fsync(copy) != 0) {
    flushed = base::Wrap(SystemError(errno), "sync staged Piper model");
  }
  base::Error staged_closed = base::Wrap(staged_file.Close(), "close staged Piper model");
  base::Error source_closed = base::Wrap(source->Close(), "close Piper model");
  if (checked || flushed || staged_closed || source_closed) {
    return base::Fail(base::Join(checked, flushed, staged_closed, source_closed));
  }
  *model_size = source->size();
  return HexDigest(reader.ModelDigest());
}

base::Result<std::vector<Voice>> Install(const fs::path& model_root, std::string_view model_in,
                                         std::string_view config_in) {
  const std::string model_path(base::TrimUnicodeSpace(model_in));
  const std::string config_path(base::TrimUnicodeSpace(config_in));
  if (model_path.empty() || config_path.empty()) {
    return base::Failf("both a local Piper model and JSON config are required");
  }
  if (base::ToLowerSimple(model_path) == base::ToLowerSimple(config_path)) {
    return base::Failf("piper model and config must be different files");
  }
  if (pathExtension(model_path) != ".onnx") return base::Failf("piper model must be an .onnx file");
  if (pathExtension(config_path) != ".json") return base::Failf("piper config must be a .json file");

  const std::string config_bytes =
      TRY(readBoundedRegularFile(config_path, kMaxImportedConfigBytes, "Piper config"));
  const importedPiperConfig config = TRY(parseImportedPiperConfig(config_bytes));

  const fs::path voices = VoicesFolder(model_root);
  TRY_WRAP(CreateVoicesFolder(voices), "create Piper voice directory");
  std::string staging_template = (voices / (std::string(kImportStagingPrefix) + "XXXXXX")).string();
  if (::mkdtemp(staging_template.data()) == nullptr) {
    return base::Fail(base::Wrap(SystemError(errno), "create Piper import staging directory"));
  }
  const fs::path staging = staging_template;
  bool published = false;
  base::ScopeExit cleanup([&] {
    if (published) return;
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  });

  base::Sha256Hasher content = newImportedPiperContentHash();
  int64_t model_size = 0;
  const std::string model_digest = TRY(CopyCheckedModel(
      staging / kImportedModelFile, model_path, config.numSpeakers > 1, &content, &model_size));
  content.Update(std::string_view("\0", 1));
  content.Update(config_bytes);
  const std::string content_hash = HexDigest(content.Final());
  const std::string storage_id = kImportedStoragePrefix + content_hash;
  const std::string stem = importedSourceStem(model_path);
  std::vector<Voice> built = buildImportedPiperVoices(storage_id, content_hash, stem, config);

  TRY(writeExclusiveSynced(staging / kImportedConfigFile, config_bytes));
  importedPiperManifest manifest{1,          content_hash,
                                 model_digest, base::Sha256Hex(config_bytes),
                                 model_size, static_cast<int64_t>(config_bytes.size()),
                                 stem};
  auto encoded = encodeImportedPiperManifest(manifest);
  if (!encoded) return base::Fail(base::Wrap(encoded.error(), "encode Piper import manifest"));
  TRY(writeExclusiveSynced(staging / kImportManifestFile, *encoded));

  const fs::path destination = voices / storage_id;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(destination, ec);
  if (st.type() != fs::file_type::not_found) {
    if (ec) return base::Fail(base::Wrap(SystemError(ec), "inspect Piper import destination"));
    auto existing = loadImportedPiperStorage(destination, storage_id);
    if (!existing) {
      return base::Fail(base::Wrap(existing.error(), "existing Piper import is invalid"));
    }
    registerImportedVoices(*existing);
    return existing;
  }
  const ImportedStorageUsage usage =
      TRY(importedPiperStorageUsage(voices, staging.filename().string()));
  if (usage.count >= kMaxImportedVoices) {
    return base::Failf("piper import limit reached ({} models)", kMaxImportedVoices);
  }
  const int64_t adding =
      model_size + static_cast<int64_t>(config_bytes.size()) + static_cast<int64_t>(encoded->size());
  if (adding > kMaxImportedBytes - usage.bytes) {
    return base::Failf("piper import storage limit exceeded ({} bytes)", kMaxImportedBytes);
  }
  // The staged folder's entries are on disk before its rename publishes it.
  TRY_WRAP(base::SyncFolder(staging), "sync Piper import staging directory");
  if (::rename(staging.c_str(), destination.c_str()) != 0) {
    return base::Fail(base::Wrap(SystemError(errno), "publish Piper import"));
  }
  published = true;
  // Published either way; a folder that could not be flushed only loses durability.
  if (base::Error err = base::SyncFolder(voices)) {
    base::Logf("[Voices] Piper import folder not flushed err={}", base::Quote(err.Message()));
  }
  registerImportedVoices(built);
  return built;
}

// What an interrupted install or delete left: its staging folder or its removal marker.
bool IsLeftover(const std::string& name) {
  return name.starts_with(kImportStagingPrefix) || name.starts_with(kImportRemovalPrefix);
}

// The storage folder a delete names, or "" when it names none.
std::string StorageToDelete(const fs::path& voices, const std::string& id) {
  if (auto voice = importedVoiceByID(id)) {
    if (voice->UserImported && isImportedPiperStorageID(voice->StorageID)) return voice->StorageID;
    return "";
  }
  std::string storage;
  if (isImportedPiperStorageID(id)) {
    storage = id;
  } else if (isImportedPiperVoiceID(id)) {
    storage = id.substr(0, id.rfind("-s"));
  } else {
    return "";
  }
  // An import that failed verification is not registered but must stay removable, or it
  // would block installing the same content again.
  std::error_code ec;
  if (fs::symlink_status(voices / storage, ec).type() == fs::file_type::not_found) return "";
  return storage;
}

}  // namespace

base::Result<std::vector<Voice>> InstallImportedPiperVoice(const fs::path& model_root,
                                                           std::string_view model_path,
                                                           std::string_view config_path) {
  std::lock_guard lk(importMu());
  return Install(model_root, model_path, config_path);
}

ImportedVoicesLoad LoadImportedPiperVoices(const fs::path& model_root) {
  std::lock_guard lk(importMu());
  const fs::path voices = VoicesFolder(model_root);
  ImportedVoicesLoad result;
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(voices, ec), end;
  if (ec == std::errc::no_such_file_or_directory) {
    replaceImportedVoices({});
    return result;
  }
  for (; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
  if (ec) {
    result.rejected = base::Wrap(SystemError(ec), "read Piper voice directory");
    return result;
  }
  std::sort(names.begin(), names.end());

  std::vector<base::Error> errors;
  int accepted = 0;
  int64_t total = 0;
  for (const std::string& name : names) {
    const fs::path entry = voices / name;
    if (IsLeftover(name)) {
      std::error_code removed;
      fs::remove_all(entry, removed);
      if (removed) {
        errors.push_back(base::Wrapf(SystemError(removed), "remove leftover Piper import {}", name));
      }
      continue;
    }
    if (!isImportedPiperStorageID(name)) continue;
    std::error_code stat_ec;
    if (fs::symlink_status(entry, stat_ec).type() != fs::file_type::directory || stat_ec) {
      errors.push_back(
          base::Error::Format("reject Piper import {}: storage is not a regular directory", name));
      continue;
    }
    auto footprint = importedPiperStorageFootprint(entry);
    if (!footprint) {
      errors.push_back(base::Wrapf(footprint.error(), "reject Piper import {}", name));
      continue;
    }
    if (accepted >= kMaxImportedVoices) {
      errors.push_back(base::Error::Format("reject Piper import {}: model count exceeds {}", name,
                                           kMaxImportedVoices));
      continue;
    }
    if (*footprint > kMaxImportedBytes - total) {
      errors.push_back(base::Error::Format(
          "reject Piper import {}: aggregate storage exceeds {} bytes", name, kMaxImportedBytes));
      continue;
    }
    auto loaded = loadImportedPiperStorage(entry, name);
    if (!loaded) {
      errors.push_back(base::Wrapf(loaded.error(), "reject Piper import {}", name));
      continue;
    }
    result.voices.insert(result.voices.end(), loaded->begin(), loaded->end());
    total += *footprint;
    ++accepted;
  }
  std::sort(result.voices.begin(), result.voices.end(),
            [](const Voice& a, const Voice& b) { return a.ID < b.ID; });
  replaceImportedVoices(result.voices);
  result.rejected = base::Join(std::move(errors));
  return result;
}

base::Error DeleteImportedPiperVoice(const fs::path& model_root, std::string_view voice_id) {
  std::lock_guard lk(importMu());
  const fs::path voices = VoicesFolder(model_root);
  const std::string storage = StorageToDelete(voices, std::string(base::TrimUnicodeSpace(voice_id)));
  if (storage.empty()) return base::Error::New("voice is not an imported Piper voice");
  const fs::path folder = voices / storage;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(folder, ec);
  if (ec) return base::Wrap(SystemError(ec), "inspect imported Piper voice");
  if (st.type() != fs::file_type::directory) {
    return base::Error::New("imported Piper storage is not a regular directory");
  }
  const std::string suffix = TRY_WRAP(base::RandomHex(8), "reserve Piper removal path");
  const fs::path detached = voices / (std::string(kImportRemovalPrefix) + suffix);
  const int marker =
      ::open(detached.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (marker < 0) return base::Wrap(SystemError(errno), "reserve Piper removal path");
  if (::close(marker) != 0) {
    base::Error err = base::Wrap(SystemError(errno), "close Piper removal marker");
    ::unlink(detached.c_str());
    return err;
  }
  if (::unlink(detached.c_str()) != 0) {
    return base::Wrap(SystemError(errno), "prepare Piper removal path");
  }
  if (::rename(folder.c_str(), detached.c_str()) != 0) {
    return base::Wrap(SystemError(errno), "detach imported Piper voice");
  }
  unregisterImportedStorage(storage);
  fs::remove_all(detached, ec);
  if (ec) return base::Wrap(SystemError(ec), "remove imported Piper voice");
  return {};
}

base::Error VerifyImportedVoiceFolder(const fs::path& folder) {
  const std::string name = folder.filename().string();
  if (!isImportedPiperStorageID(name)) return {};
  std::lock_guard lk(importMu());
  auto voices = loadImportedPiperStorage(folder, name);
  if (!voices) return base::Wrap(voices.error(), "verify imported Piper voice");
  return {};
}

}  // namespace ombrel::tts
