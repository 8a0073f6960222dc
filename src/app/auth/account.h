// Records of the account's own details: the summary, the e-mail preferences and the diagnostic
// privacy of stored voice-command records, with the JSON the UI receives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ombrel::app {

struct AccountConnection {
  std::string Provider, AccountID, DisplayName, LinkedAt;
};

struct AccountSummary {
  std::string Email;
  bool EmailVerified = false;
  bool RequiresEmail = false;
  std::vector<AccountConnection> Connections;  // never null towards the UI
};
// {"email", "emailVerified", "requiresEmail", "connections": [{"provider", "accountId",
// "displayName", "linkedAt"} each left out when empty]}.
std::string AccountSummaryJson(const AccountSummary& s);

struct EmailPreferences {
  std::string Email;
  bool MarketingEmails = false;
  bool UpdateEmails = false;
};
struct EmailPreferencesResult {
  bool Success = false;
  std::string Error;
  EmailPreferences Preferences;  // empty on failure
};
// {"success", "error", "preferences": {"email", "marketing_emails", "update_emails"}}.
std::string EmailPreferencesResultJson(const EmailPreferencesResult& r);

// One stored voice-command record, as the server sent it.
struct DiagnosticRecord {
  std::string Transcript;
  std::string Lane;  // "game" or "system"
  std::optional<std::string> GameID;
  std::string SpeechLocale, ResponseLocale;
  std::string ReturnedResult;  // the JSON object as received
  int64_t HTTPStatus = 0;
  std::string ResultType, Outcome;
  std::optional<std::string> ErrorCode;
  std::string CreatedAt, ExpiresAt;  // RFC 3339
};
std::string DiagnosticRecordsJson(const std::vector<DiagnosticRecord>& records);

// A record is kept only when it is one the server may legitimately hold: a known lane, a
// transcript, a result object, an HTTP status, and a lifetime of at most 30 days.
bool validDiagnosticRecord(const DiagnosticRecord& r);

struct DiagnosticPrivacyState {
  bool Objected = false;
};
struct DiagnosticPrivacyObjectResult {
  bool Objected = false;
  int64_t DeletedRecords = 0;
};
struct DiagnosticEraseResult {
  int64_t DeletedRecords = 0;
};
std::string DiagnosticPrivacyStateJson(const DiagnosticPrivacyState& s);
std::string DiagnosticPrivacyObjectResultJson(const DiagnosticPrivacyObjectResult& r);
std::string DiagnosticEraseResultJson(const DiagnosticEraseResult& r);

}  // namespace ombrel::app
