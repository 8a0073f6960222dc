#include "update/transaction/transaction_journal.h"

#include "base/text/quote.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/text/ascii.h"
#include "base/formats/bounded_json.h"
#include "base/crypto/random.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"
#include "update/roles/command_line.h"
#include "update/durable/control_files.h"
#include "update/durable/durable_files.h"
#include "update/transaction/platform_snapshot.h"

namespace ombrel::update {
namespace {

using base::Error;
using nlohmann::json;

Error SizeLimit() { return Error::New("transaction journal exceeds its size limit"); }

// The key whose name equals want ignoring ASCII case; the reader has already refused two keys
// that fold together.
const json* Member(const json& object, std::string_view want) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (base::EqualFoldASCII(it.key(), want)) return &it.value();
  }
  return nullptr;
}

Error WrongType(std::string_view key, std::string_view want) {
  return Error::Format("json: cannot unmarshal into field {} of type {}", key, want);
}

Error DecodeText(const json& object, std::string_view key, std::string* out) {
  const json* v = Member(object, key);
  if (!v || v->is_null()) return Error();
  if (!v->is_string()) return WrongType(key, "string");
  *out = v->get<std::string>();
  return Error();
}

Error DecodeBool(const json& object, std::string_view key, bool* out) {
  const json* v = Member(object, key);
  if (!v || v->is_null()) return Error();
  if (!v->is_boolean()) return WrongType(key, "bool");
  *out = v->get<bool>();
  return Error();
}

Error DecodeInt(const json& object, std::string_view key, int* out) {
  const json* v = Member(object, key);
  if (!v || v->is_null()) return Error();
  if (v->is_number_unsigned() && v->get<uint64_t>() <= uint64_t(INT32_MAX)) {
    *out = int(v->get<uint64_t>());
    return Error();
  }
  if (v->is_number_integer() && v->get<int64_t>() >= INT32_MIN && v->get<int64_t>() <= INT32_MAX) {
    *out = int(v->get<int64_t>());
    return Error();
  }
  return WrongType(key, "int");
}

base::Result<TransactionJournal> Decode(const json& doc) {
  TransactionJournal j;
  if (doc.is_null()) return j;
  if (!doc.is_object()) return base::Failf("json: cannot unmarshal {} into a transaction journal",
                                           doc.type_name());
  TRY(DecodeInt(doc, "journalVersion", &j.JournalVersion));
  TRY(DecodeText(doc, "transactionId", &j.TransactionID));
  TRY(DecodeText(doc, "appPath", &j.AppPath));
  TRY(DecodeText(doc, "backupPath", &j.BackupPath));
  TRY(DecodeText(doc, "previousAppSHA256", &j.PreviousAppSHA256));
  TRY(DecodeText(doc, "previousAppDirectoryId", &j.PreviousAppDirectoryID));
  TRY(DecodeText(doc, "previousAppKind", &j.PreviousAppKind));
  TRY(DecodeText(doc, "installedAppSHA256", &j.InstalledAppSHA256));
  TRY(DecodeBool(doc, "hadPreviousInstallation", &j.HadPreviousInstallation));
  TRY(DecodeText(doc, "updaterPath", &j.UpdaterPath));
  TRY(DecodeText(doc, "updaterBackupPath", &j.UpdaterBackupPath));
  TRY(DecodeText(doc, "previousUpdaterSHA256", &j.PreviousUpdaterSHA256));
  TRY(DecodeBool(doc, "hadPreviousUpdater", &j.HadPreviousUpdater));
  TRY(DecodeText(doc, "version", &j.Version));
  TRY(DecodeText(doc, "phase", &j.Phase));
  if (const json* state = Member(doc, "platformState"); state && !state->is_null()) {
    j.PlatformState = state->dump();
  }
  return j;
}

bool Blank(std::string_view s) { return base::TrimUnicodeSpace(s).empty(); }

Error ValidatePreviousInstallation(const TransactionJournal& j, const PathRules& rules) {
  if (!j.HadPreviousInstallation) {
    if (!j.BackupPath.empty() || !j.PreviousAppSHA256.empty() ||
        !j.PreviousAppDirectoryID.empty() || !j.PreviousAppKind.empty()) {
      return Error::New(
          "transaction journal has previous-installation data without a previous installation");
    }
    return Error();
  }
  TRY_WRAP(validateTransactionBackupPath(j.BackupPath, PathDir(j.AppPath, rules), rules),
           "validate transaction journal backup");
  if (!j.PreviousAppSHA256.empty() && !isValidSHA256Hex(j.PreviousAppSHA256)) {
    return Error::New("transaction journal previous application checksum is invalid");
  }
  if (j.JournalVersion != kJournalVersion) return Error();
  if (Blank(j.PreviousAppDirectoryID)) {
    return Error::New("transaction journal previous directory identity is missing");
  }
  if (j.PreviousAppKind == kPreviousAppRegular) {
    if (!isValidSHA256Hex(j.PreviousAppSHA256)) {
      return Error::New("transaction journal regular previous application checksum is invalid");
    }
  } else if (j.PreviousAppKind == kPreviousAppMissing ||
             j.PreviousAppKind == kPreviousAppNonRegular) {
    if (!j.PreviousAppSHA256.empty()) {
      return Error::New(
          "transaction journal broken previous application has an unexpected checksum");
    }
  } else {
    return Error::New("transaction journal previous application kind is invalid");
  }
  return Error();
}

Error ValidateUpdater(const TransactionJournal& j, std::string_view journal_dir,
                      const PathRules& rules) {
  if (j.UpdaterPath.empty()) {
    if (j.HadPreviousUpdater || !j.UpdaterBackupPath.empty() || !j.PreviousUpdaterSHA256.empty()) {
      return Error::New("transaction journal updater data has no updater path");
    }
    return Error();
  }
  TRY(validateAbsolutePath("transaction journal updater path", j.UpdaterPath, rules));
  if (!SameName(PathBase(j.UpdaterPath, rules), rules.updater_name, rules)) {
    return Error::New("transaction journal updater path has an invalid name");
  }
  if (j.HadPreviousUpdater) {
    TRY(validateUpdaterBackupPath(j.UpdaterBackupPath, journal_dir, rules));
    if (!isValidSHA256Hex(j.PreviousUpdaterSHA256)) {
      return Error::New("transaction journal previous updater checksum is invalid");
    }
  } else if (!j.UpdaterBackupPath.empty() || !j.PreviousUpdaterSHA256.empty()) {
    return Error::New("transaction journal has previous-updater data without a previous updater");
  }
  return Error();
}

bool InstalledChecksumRequired(std::string_view phase) {
  return phase == kPhaseInstalledPendingHealth || phase == kPhaseFinalising ||
         phase == kPhaseCommitted;
}

}  // namespace

bool isTransactionPhase(std::string_view phase) {
  for (std::string_view p : {kPhasePrepared, kPhaseBackedUp, kPhaseInstalledPendingHealth,
                             kPhaseFinalising, kPhaseCommitted, kPhaseRollingBack,
                             kPhaseRolledBack}) {
    if (phase == p) return true;
  }
  return false;
}

bool isValidSHA256Hex(std::string_view text) { return text.size() == 64 && base::IsHex(text); }

base::Result<std::string> EncodeTransactionJournal(const TransactionJournal& j) {
  std::string out = "{";
  bool first = true;
  auto key = [&](std::string_view name) {
    if (!first) out += ',';
    first = false;
    out += json(std::string(name)).dump();
    out += ':';
  };
  auto text = [&](std::string_view name, const std::string& value, bool always) {
    if (value.empty() && !always) return;
    key(name);
    out += json(value).dump(-1, ' ', false, json::error_handler_t::replace);
  };
  auto flag = [&](std::string_view name, bool value) {
    key(name);
    out += value ? "true" : "false";
  };
  if (j.JournalVersion != 0) {
    key("journalVersion");
    out += std::to_string(j.JournalVersion);
  }
  text("transactionId", j.TransactionID, false);
  text("appPath", j.AppPath, true);
  text("backupPath", j.BackupPath, false);
  text("previousAppSHA256", j.PreviousAppSHA256, false);
  text("previousAppDirectoryId", j.PreviousAppDirectoryID, false);
  text("previousAppKind", j.PreviousAppKind, false);
  text("installedAppSHA256", j.InstalledAppSHA256, false);
  flag("hadPreviousInstallation", j.HadPreviousInstallation);
  text("updaterPath", j.UpdaterPath, false);
  text("updaterBackupPath", j.UpdaterBackupPath, false);
  text("previousUpdaterSHA256", j.PreviousUpdaterSHA256, false);
  flag("hadPreviousUpdater", j.HadPreviousUpdater);
  text("version", j.Version, true);
  text("phase", j.Phase, true);
  if (!j.PlatformState.empty()) {
    json state = base::ParseJson(j.PlatformState);
    if (state.is_discarded()) return base::Failf("platform state is not valid JSON");
    key("platformState");
    out += state.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  out += '}';
  return out;
}

base::Result<TransactionJournal> ParseTransactionJournal(std::string_view bytes,
                                                         std::string_view journal_dir,
                                                         const InstallLocations& at,
                                                         const PathRules& rules) {
  TRY_WRAP(rejectDuplicateJSONKeys(bytes), "parse transaction journal");
  const json doc = base::ParseJson(bytes);
  if (doc.is_discarded()) return base::Failf("parse transaction journal: invalid JSON");
  const TransactionJournal j = TRY_WRAP(Decode(doc), "parse transaction journal");

  TRY_WRAP(validateAppPath(j.AppPath, rules), "validate transaction journal application");
  TRY_WRAP(validateReleaseVersion(j.Version), "validate transaction journal version");
  if (j.JournalVersion != 0 && j.JournalVersion != kJournalVersion) {
    return base::Failf("unsupported transaction journal version {}", j.JournalVersion);
  }
  if (j.JournalVersion == kJournalVersion &&
      (j.TransactionID.size() != 64 || !base::IsHex(j.TransactionID))) {
    return base::Failf("transaction journal identifier is invalid");
  }
  if (!j.PlatformState.empty() && !json::accept(j.PlatformState)) {
    return base::Failf("transaction journal platform state is invalid");
  }
  TRY_WRAP(validateTransactionPlatformJournal({j.AppPath, j.JournalVersion, j.PlatformState}, at),
           "validate transaction journal platform state");
  if (!isTransactionPhase(j.Phase)) {
    return base::Failf("invalid transaction phase {}", json(j.Phase).dump());
  }
  TRY(ValidatePreviousInstallation(j, rules));
  if (!j.InstalledAppSHA256.empty() && !isValidSHA256Hex(j.InstalledAppSHA256)) {
    return base::Failf("transaction journal installed application checksum is invalid");
  }
  if (j.JournalVersion == kJournalVersion && InstalledChecksumRequired(j.Phase) &&
      !isValidSHA256Hex(j.InstalledAppSHA256)) {
    return base::Failf("transaction journal installed application checksum is missing");
  }
  TRY(ValidateUpdater(j, journal_dir, rules));
  return j;
}

Error WriteTransactionJournal(const std::string& path, const TransactionJournal& journal) {
  TRY(validateAbsolutePath("transaction journal path", path));
  const std::string bytes = TRY_WRAP(EncodeTransactionJournal(journal), "encode transaction journal");
  if (bytes.size() > kJournalMaxBytes) return SizeLimit();
  // Readable by everyone, writable by root alone: the unelevated coordinator answers a lost
  // status from it. It holds nothing that the installed files do not show already.
  return writeJSONDataAtomic(path, bytes, 0644);
}

base::Result<std::optional<TransactionJournal>> ReadTransactionJournal(const std::string& path,
                                                                       const InstallLocations& at,
                                                                       const PathRules& rules) {
  TRY(validateAbsolutePath("transaction journal path", path, rules));
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<TransactionJournal>();
    return base::Failf("read transaction journal: {}", std::strerror(errno));
  }
  std::string bytes;
  std::string buffer(1 << 20, '\0');
  Error failed;
  while (bytes.size() <= kJournalMaxBytes) {
    const size_t want = std::min(buffer.size(), size_t(kJournalMaxBytes + 1 - bytes.size()));
    const ssize_t n = read(fd, buffer.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed = Error::Format("read transaction journal: {}", std::strerror(errno));
      break;
    }
    if (n == 0) break;
    bytes.append(buffer.data(), size_t(n));
  }
  close(fd);
  if (failed) return base::Fail(failed);
  const auto damaged = [](Error cause) {
    return base::Fail(Error(std::make_shared<DamagedJournalError>(std::move(cause))));
  };
  if (bytes.size() > kJournalMaxBytes) return damaged(SizeLimit());
  auto parsed = ParseTransactionJournal(bytes, PathDir(path, rules), at, rules);
  if (!parsed) return damaged(std::move(parsed).error());
  return std::optional<TransactionJournal>(std::move(*parsed));
}

Error removeJournal(const std::string& path) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    return Error::Format("remove transaction journal: {}", std::strerror(errno));
  }
  return Error();
}

Error validateTransactionTargets(std::string_view app_path, std::string_view updater_path,
                                 const TransactionJournal& journal, const PathRules& rules) {
  if (!samePath(journal.AppPath, app_path, rules)) {
    return Error::New("transaction journal application path does not match the installed application");
  }
  if (!Blank(journal.UpdaterPath) &&
      (Blank(updater_path) || !samePath(journal.UpdaterPath, updater_path, rules))) {
    return Error::New("transaction journal updater path does not match the installed updater");
  }
  return Error();
}

base::Result<std::string> newTransactionID() {
  return TRY_WRAP(base::RandomHex(32), "create transaction identifier");
}

base::Result<std::string> newTransactionBackupPath(std::string_view parent) {
  const std::string hex = TRY_WRAP(base::RandomHex(12), "create backup identifier");
  return (std::filesystem::path(parent) / (std::string(kTransactionBackupPrefix) + hex)).string();
}

base::Result<std::string> newUpdaterBackupPath(std::string_view state_dir) {
  const std::string hex = TRY_WRAP(base::RandomHex(12), "create updater backup identifier");
  return (std::filesystem::path(state_dir) /
          (std::string(kUpdaterBackupPrefix) + hex + std::string(kUpdaterBackupExt)))
      .string();
}

Error validateTransactionBackupPath(std::string_view path, std::string_view app_dir,
                                    const PathRules& rules) {
  TRY(validateAbsolutePath("transaction backup path", path, rules));
  if (!samePath(PathDir(path, rules), PathDir(CleanPath(app_dir, rules), rules), rules)) {
    return Error::New("transaction backup is not beside the application directory");
  }
  if (!PathBase(path, rules).starts_with(kTransactionBackupPrefix)) {
    return Error::New("transaction backup has an invalid name");
  }
  return Error();
}

Error validateUpdaterBackupPath(std::string_view path, std::string_view state_dir,
                                const PathRules& rules) {
  TRY(validateAbsolutePath("updater backup path", path, rules));
  if (!samePath(PathDir(path, rules), state_dir, rules)) {
    return Error::New("updater backup is not in the machine transaction state directory");
  }
  const std::string name = PathBase(path, rules);
  if (!name.starts_with(kUpdaterBackupPrefix) || base::TrimLower(PathExt(path, rules)) != kUpdaterBackupExt) {
    return Error::New("updater backup has an invalid name");
  }
  return Error();
}

base::Error describeDamagedJournal(std::string_view path, const base::Error& cause) {
  return base::Error::Format(
      "the interrupted-update journal {} is damaged ({}). Nothing was changed. If Ombrel starts and "
      "works, remove that file as administrator (sudo rm {}), then run Ombrel Updater again; otherwise "
      "remove it and reinstall Ombrel with its installer",
      path, cause.Message(), base::Quote(path));
}

}  // namespace ombrel::update
