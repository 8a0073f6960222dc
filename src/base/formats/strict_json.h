// Strict control files: the small JSON files and messages that the application, the updater
// and the installer hand to each other. Each is at most 64 KiB, a plain file, exactly one JSON
// value, with no key repeated within an object in any letter case and no key that its record
// does not declare.
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/errors/error.h"
#include "base/files/read_file.h"

namespace ombrel::base {

inline constexpr size_t kControlFileLimit = 65536;

struct StrictSchema;

// One declared key. With a nested schema the value, when it is an object, or each object in
// it when it is an array (lists of lists too), is checked against that schema; without one
// the value's content is not checked. Types are the reading code's business.
struct StrictField {
  StrictField(const char* name);  // NOLINT: implicit, for brace lists of names
  StrictField(std::string name);  // NOLINT
  StrictField(std::string name, StrictSchema nested);

  std::string name;
  std::shared_ptr<const StrictSchema> nested;
};

// The keys a record declares:
//   const StrictSchema kSchema{"protocolVersion", "path", {"files", StrictSchema{"name"}}};
struct StrictSchema {
  StrictSchema() = default;
  StrictSchema(std::initializer_list<StrictField> fields);

  // The field a key selects: the one named exactly so, failing that one whose name equals
  // it ignoring letter case.
  const StrictField* Find(std::string_view key) const;

  std::vector<StrictField> fields;
};

// A failed system call on a control file, with the error number: "open <path>: <reason>".
using ControlFileSystemError = FileSystemError;

// True when err says the control file does not exist (callers treat that as "no file").
bool IsControlFileMissing(const Error& err);

// The bytes of a control file: symbolic links are followed, then anything but a regular file
// fails with "control file is not a regular file" and more than kControlFileLimit bytes with
// "control file exceeds 65536 bytes". Never reads more than the limit plus one byte, and a
// FIFO cannot block it.
Result<std::string> ReadBoundedControlFile(const std::filesystem::path& path);

// Exactly one JSON value (RFC 8259: no comments, trailing commas or byte-order mark), with
// no object holding the same key twice compared ignoring case, by the same fold that
// StrictSchema::Find matches fields with ("control file contains duplicate JSON key
// \"Token\"", naming the later key as written)
// and nothing after it but white space ("control file contains multiple JSON values").
// Nesting is limited to 10000 levels. No size limit: the caller has its own.
Error RejectDuplicateJsonKeys(std::string_view bytes);

// RejectDuplicateJsonKeys within kControlFileLimit, then every key at the schema's depths
// must select a declared field (`json: unknown field "x"`). Keys that select a field only
// ignoring case come back under the field's declared name, so readers look fields up by that
// name. Invalid UTF-8 inside texts becomes U+FFFD. A document that is only null gives null.
Result<nlohmann::json> ParseStrictControlJson(std::string_view bytes, const StrictSchema& schema);

// ReadBoundedControlFile, then ParseStrictControlJson; errors are returned unchanged.
Result<nlohmann::json> ReadStrictControlFile(const std::filesystem::path& path,
                                             const StrictSchema& schema);

}  // namespace ombrel::base
