#include "base/formats/strict_json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>
#include "base/formats/json_raw.h"
#include "base/formats/json_text.h"
#include "base/formats/nesting_refusal.h"
#include "base/text/trim.h"
#include "base/text/unicode.h"

namespace ombrel::base {
namespace {

using nlohmann::json;

constexpr size_t kMaxDepth = 10000;

// Minimal %q for keys: they are valid UTF-8 here, so only quotes, backslashes and control
// characters need escapes.
std::string QuoteKey(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

// Keys compare ignoring case by upper(lower(c)), as the records' original decoder matched
// fields, so that all case variants of a letter meet ("s", "S" and "\u017f"). The duplicate
// check and the field lookup use this one fold: with a narrower one for duplicates, two keys
// could pass as different and then select the same field.
std::string FoldName(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (CodePoint c : CodePoints(s)) AppendUtf8(out, SimpleUpper(SimpleLower(c.cp)));
  return out;
}

// Inside string literals, each byte that is not part of valid UTF-8 becomes U+FFFD, which
// is how texts are read. Outside them such bytes are syntax errors and stay as they are, so
// that the error shows them.
std::string ReplaceInvalidUtf8InStrings(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  JsonStringTracker strings;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (static_cast<unsigned char>(c) < 0x80 || !strings.in_string()) {
      strings.Feed(c);
      out += c;
      ++i;
      continue;
    }
    strings.Feed(c);  // a non-ASCII byte only ends a pending escape
    const DecodedRune r = DecodeRune(s.substr(i));
    if (r.cp == kReplacementChar && r.width == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(i, r.width));
    }
    i += r.width;
  }
  return out;
}

// Reads one value, refusing repeated keys and too deep nesting; builds the value if asked.
class UniqueValueReader {
 public:
  explicit UniqueValueReader(bool build) : build_(build) {}

  bool null() { return Put(nullptr); }
  bool boolean(bool v) { return Put(v); }
  bool number_integer(json::number_integer_t v) { return Put(v); }
  bool number_unsigned(json::number_unsigned_t v) { return Put(v); }
  // Numbers past the double range never get here: the reader refuses them.
  bool number_float(json::number_float_t v, const json::string_t&) { return Put(v); }
  bool string(json::string_t& v) { return Put(std::move(v)); }
  bool binary(json::binary_t&) { return false; }  // only binary formats produce these
  bool start_object(std::size_t) { return Open(json::object()); }
  bool key(json::string_t& k) {
    if (!frames_.back().keys.insert(FoldName(k)).second) {
      error_ = Error::Format("control file contains duplicate JSON key {}", QuoteKey(k));
      return false;
    }
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(json::array()); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const json::exception& ex) {
    std::string_view what = ex.what();
    if (const size_t cut = what.find("] "); what.starts_with("[json.exception.") &&
                                             cut != std::string_view::npos) {
      what.remove_prefix(cut + 2);
    }
    error_ = Error::New(fmt::format("invalid JSON: {}", what));
    return false;
  }

  Error TakeError() { return std::move(error_); }
  json TakeValue() { return std::move(root_); }

 private:
  struct Frame {
    json* value;  // null unless building
    std::unordered_set<std::string> keys;
  };

  json* Store(json v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    // The innermost open container; its ancestors do not change while it is open, so the
    // pointers on the stack stay valid.
    json& parent = *frames_.back().value;
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    json& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }
  bool Put(json v) {
    if (build_) Store(std::move(v));
    return true;
  }
  bool Open(json v) {
    if (frames_.size() >= kMaxDepth) {
      error_ = RefusedNesting(Error::New("exceeded max depth"));
      return false;
    }
    frames_.push_back({build_ ? Store(std::move(v)) : nullptr, {}});
    return true;
  }
  bool Close() {
    frames_.pop_back();
    return true;
  }

  bool build_;
  json root_;
  std::vector<Frame> frames_;
  std::string key_;
  Error error_;
};

Error SyntaxErrorAfterValue(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u > 0x20 && u < 0x7f) return Error::Format("invalid character '{}' after top-level value", c);
  return Error::Format("invalid byte 0x{:02x} after top-level value", u);
}

// What follows the first value: white space only, or a further value, or a syntax error.
Error CheckRest(std::string_view rest) {
  rest = TrimLeadingJSONSpace(rest);
  if (rest.empty()) return Error();
  if (rest.front() == '{' || rest.front() == '[') {
    return Error::New("control file contains multiple JSON values");
  }
  if (!rest.starts_with("\xEF\xBB\xBF")) {
    UniqueValueReader scalar(false);
    if (json::sax_parse(rest, &scalar, json::input_format_t::json, /*strict=*/false)) {
      return Error::New("control file contains multiple JSON values");
    }
  }
  return SyntaxErrorAfterValue(rest.front());
}

Result<json> ReadUniqueValue(std::string_view bytes, bool build) {
  const std::string_view start = TrimLeadingJSONSpace(bytes);
  if (start.empty()) return Failf("unexpected end of JSON input");
  // The reader below would skip a byte-order mark.
  if (start.starts_with("\xEF\xBB\xBF")) return Failf("invalid JSON: byte-order mark is not allowed");
  const std::string text = ReplaceInvalidUtf8InStrings(bytes);
  UniqueValueReader reader(build);
  if (!json::sax_parse(text, &reader, json::input_format_t::json, /*strict=*/false)) {
    Error err = reader.TakeError();
    return Fail(err ? std::move(err) : Error::New("invalid JSON"));
  }
  // The reader above took exactly one valid value, so only the depth could stop the scan.
  const size_t end = TRY(JsonValueEnd(text, 0, kMaxDepth));
  TRY(CheckRest(std::string_view(text).substr(end)));
  return reader.TakeValue();
}

// Every key at the schema's depths selects a declared field and comes back under its declared
// name. Depth first in document order, so the first unknown key is the one reported; on a stack
// of its own, because the reader lets documents nest far deeper than a call stack can follow.
Error CheckFields(json& root, const StrictSchema& root_schema) {
  struct Frame {
    json* value;  // an object or an array
    const StrictSchema* schema;
    json::iterator next;
    json checked;  // an object's members, renamed, as they are checked
  };
  std::vector<Frame> stack;
  const auto enter = [&stack](json& v, const StrictSchema& schema) {
    if (!v.is_object() && !v.is_array()) return;
    stack.push_back({&v, &schema, v.begin(), v.is_object() ? json::object() : json()});
  };
  enter(root, root_schema);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.value->end()) {
      if (f.value->is_object()) *f.value = std::move(f.checked);
      stack.pop_back();
      continue;
    }
    const json::iterator it = f.next++;
    const StrictSchema& schema = *f.schema;
    if (f.value->is_array()) {
      // Arrays of arrays too: an undeclared key must not pass by sitting one list deeper.
      enter(*it, schema);
      continue;
    }
    const StrictField* field = schema.Find(it.key());
    if (!field) return Error::Format("json: unknown field {}", QuoteKey(it.key()));
    json& slot = f.checked[field->name];
    slot = std::move(it.value());
    if (field->nested) enter(slot, *field->nested);  // f is not used after this
  }
  return Error();
}

Error ExceedsLimit() { return Error::Format("control file exceeds {} bytes", kControlFileLimit); }

}  // namespace

StrictField::StrictField(const char* n) : name(n) {}
StrictField::StrictField(std::string n) : name(std::move(n)) {}
StrictField::StrictField(std::string n, StrictSchema s)
    : name(std::move(n)), nested(std::make_shared<const StrictSchema>(std::move(s))) {}

StrictSchema::StrictSchema(std::initializer_list<StrictField> f) : fields(f) {}

const StrictField* StrictSchema::Find(std::string_view key) const {
  for (const StrictField& f : fields) {
    if (f.name == key) return &f;
  }
  const std::string folded = FoldName(key);
  for (const StrictField& f : fields) {
    if (FoldName(f.name) == folded) return &f;
  }
  return nullptr;
}

bool IsControlFileMissing(const Error& err) { return IsFileMissing(err); }

Result<std::string> ReadBoundedControlFile(const std::filesystem::path& path) {
  auto data = ReadUserFile(path, kControlFileLimit);
  if (data) return data;
  if (Is(data.error(), ErrNotRegularFile())) return Failf("control file is not a regular file");
  if (As<FileTooLargeError>(data.error())) return Fail(ExceedsLimit());
  return data;
}

Error RejectDuplicateJsonKeys(std::string_view bytes) {
  TRY(ReadUniqueValue(bytes, false));
  return Error();
}

Result<json> ParseStrictControlJson(std::string_view bytes, const StrictSchema& schema) {
  if (bytes.size() > kControlFileLimit) return Fail(ExceedsLimit());
  json v = TRY(ReadUniqueValue(bytes, true));
  TRY(CheckFields(v, schema));
  return v;
}

Result<json> ReadStrictControlFile(const std::filesystem::path& path, const StrictSchema& schema) {
  const std::string bytes = TRY(ReadBoundedControlFile(path));
  return ParseStrictControlJson(bytes, schema);
}

}  // namespace ombrel::base
