// The persisted session: "session.json" (the token protected at rest, the file owner-only) and
// its revocation marker "session.revoked", whose existence alone forbids a restore.
#include "app/auth/session/session_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "app/auth/session/private_files.h"
#include "app/auth/service.h"
#include "app/auth/text.h"
#include "base/formats/bounded_json.h"
#include "base/text/encoding.h"
#include "base/formats/json_encoder.h"
#include "base/formats/json_record.h"
#include "engine/json/json_record_read.h"
#include "base/files/read_file.h"
#include "platform/errno_error.h"
#include "platform/unique_fd.h"
#include "base/files/write_all.h"

namespace ombrel::app {
namespace {

namespace fs = std::filesystem;

// Marks a token value stored through the data protection (Base64 of the protected blob); a
// value without it is a plain token as earlier versions wrote it.
constexpr std::string_view kProtectedTokenPrefix = "protected:";

base::Error NoSessionToken() { return base::Error::New("no session token available"); }
base::Error Revoked() { return base::Error::New("persisted session has been revoked"); }

// A plain create-or-truncate write, for the clear's best-effort steps.
base::Error WritePlain(const fs::path& path, std::string_view bytes) {
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return platform::ErrnoError(fmt::format("open {}", path.string()), errno);
  if (int e = base::WriteAll(fd.get(), bytes)) {
    return platform::ErrnoError(fmt::format("write {}", path.string()), e);
  }
  return {};
}

const base::Error& FileMissing() {
  static const base::Error e = base::Error::New("file does not exist");
  return e;
}

base::Error ReadWhole(const fs::path& path, std::string& out) {
  // A FIFO in the session file's place would hold the start-up forever.
  auto data = base::ReadUserFile(path, base::kStoredFileLimit);
  if (!data) {
    if (base::IsFileMissing(data.error())) return FileMissing();
    if (const auto* fs = base::As<base::FileSystemError>(data.error())) {
      return platform::ErrnoError(fmt::format("{} {}", fs->op(), path.string()), fs->code());
    }
    return base::Wrapf(data.error(), "read {}", path.string());
  }
  out = std::move(*data);
  return {};
}

}  // namespace

// The stored members of a session; the rest of the record is never stored.
constexpr auto JsonFieldsOf(const SessionData*) {
  using V = SessionData;
  using base::JsonKey;
  using base::kOmitIfEmpty;
  return std::tuple{
      JsonKey("access_token", &V::AccessToken),
      JsonKey("refresh_token", &V::RefreshToken, kOmitIfEmpty),
      JsonKey("user_id", &V::UserID, kOmitIfEmpty),
      JsonKey("email", &V::Email),
      JsonKey("name", &V::Name, kOmitIfEmpty),
  };
}

base::Result<SessionData> parsePersistedSession(std::string_view content,
                                                platform::DataProtector& protector) {
  auto doc = base::ParseJson(content);
  if (doc.is_discarded() || !doc.is_object()) return base::Failf("not a JSON object");
  SessionData data;
  TRY(engine::ReadJsonTable(doc, data, engine::kJsonPathReader));
  for (std::string* token : {&data.AccessToken, &data.RefreshToken}) {
    if (!token->starts_with(kProtectedTokenPrefix)) continue;
    std::string blob =
        TRY(base::Base64Decode(std::string_view(*token).substr(kProtectedTokenPrefix.size())));
    *token = TRY(protector.Unprotect(blob));
  }
  return data;
}

base::Result<SessionData> AuthService::loadPersistedSessionFile() {
  if (persisted_session_invalidated_) return base::Fail(Revoked());
  const fs::path dir = configDirSnapshot();
  if (dir.empty()) return base::Fail(NoSessionToken());

  struct stat st;
  if (::lstat((dir / kRevokedFile).c_str(), &st) == 0) {
    persisted_session_invalidated_ = true;
    return base::Fail(Revoked());
  }
  if (errno != ENOENT) {
    return base::Fail(
        base::Wrap(platform::ErrnoError("lstat", errno), "read session revocation marker"));
  }

  std::string content;
  if (auto err = ReadWhole(dir / kSessionFile, content)) {
    if (err == FileMissing()) return base::Fail(NoSessionToken());
    return base::Fail(base::Wrap(err, "read persisted session"));
  }

  auto data = parsePersistedSession(content, *protector_);
  if (!data) return base::Fail(base::Wrap(data.error(), "parse persisted session"));
  return data;
}

base::Result<std::string> AuthService::loadPersistedSessionToken() {
  std::lock_guard lk(session_mu_);
  SessionData data = TRY(loadPersistedSessionFile());
  std::string token = base::TrimmedUnicode(data.AccessToken);
  if (token.empty()) token = base::TrimmedUnicode(data.RefreshToken);
  if (token.empty()) return base::Fail(NoSessionToken());
  return token;
}

base::Error AuthService::writeSessionDataFile(const SessionData& data) {
  const fs::path dir = configDirSnapshot();
  if (dir.empty()) return base::Error::New("session storage is unavailable");

  auto protect = [&](const std::string& token) -> base::Result<std::string> {
    if (token.empty()) return token;
    std::string blob = TRY(protector_->Protect(token));
    return std::string(kProtectedTokenPrefix) + base::Base64Encode(blob);
  };
  auto access = protect(data.AccessToken);
  if (!access) return base::Wrap(access.error(), "encode session");
  auto refresh = protect(data.RefreshToken);
  if (!refresh) return base::Wrap(refresh.error(), "encode session");
  SessionData stored;
  stored.AccessToken = *access;
  stored.RefreshToken = *refresh;
  stored.UserID = data.UserID;
  stored.Email = data.Email;
  stored.Name = data.Name;
  base::JsonWriter w;
  base::WriteJsonRecord(w, stored);
  auto compact = w.Finish();
  if (!compact) return base::Wrap(compact.error(), "encode session");
  const std::string bytes = base::IndentJson(*compact, "", "  ");

  // The marker stands while the file is replaced: a crash in between leaves a session that
  // neither this process nor the next start restores.
  persisted_session_invalidated_ = true;
  if (auto err = atomicWriteOwnerOnlyFile(dir / kRevokedFile, "session write pending\n")) {
    return base::Wrap(err, "guard session replacement");
  }
  if (auto err = atomicWriteOwnerOnlyFile(dir / kSessionFile, bytes)) return err;
  if (::unlink((dir / kRevokedFile).c_str()) != 0 && errno != ENOENT) {
    return base::Wrap(platform::ErrnoError("unlink", errno), "complete session replacement");
  }
  persisted_session_invalidated_ = false;
  return {};
}

base::Error AuthService::persistSessionFile(const std::string& token, const std::string& user_id,
                                            const std::string& email, const std::string& name) {
  const fs::path dir = configDirSnapshot();
  std::error_code ec;
  if (!dir.empty() && !fs::is_directory(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) {
      return base::Wrap(base::Error::New(ec.message()), "failed to create config directory");
    }
  }
  SessionData data;
  data.AccessToken = token;
  data.UserID = user_id;
  data.Email = email;
  data.Name = auth_text::Blank(name) ? email : name;
  return base::Wrap(writeSessionDataFile(data), "failed to write session file");
}

base::Error AuthService::clearSessionFile() {
  persisted_session_invalidated_ = true;
  const fs::path dir = configDirSnapshot();
  if (dir.empty()) return {};  // nothing can have been stored without a folder
  base::Error marker = WritePlain(dir / kRevokedFile, "revoked\n");
  base::Error overwrite = WritePlain(dir / kSessionFile, "{\"invalidated\":true}\n");
  std::error_code ec;
  fs::remove(dir / kSessionFile, ec);  // a missing file counts as removed
  if (!ec) return {};
  std::vector<base::Error> errs{
      base::Wrap(base::Error::New(ec.message()), "failed to remove session file")};
  if (marker) errs.push_back(base::Wrap(marker, "failed to write session revocation marker"));
  if (overwrite) errs.push_back(base::Wrap(overwrite, "failed to invalidate session file"));
  const bool durable = !marker || !overwrite;
  return base::Error(
      std::make_shared<persistedSessionInvalidationError>(durable, base::Join(std::move(errs))));
}

}  // namespace ombrel::app
