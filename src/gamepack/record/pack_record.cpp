#include "gamepack/record/pack_record.h"

#include "base/formats/json_encoder.h"
#include "gamepack/record/pack_fields.h"

namespace ombrel::bindings {

void WriteJson(base::JsonWriter& w, const DefaultKeyBinding& v) { base::WriteJsonRecord(w, v); }
void WriteJson(base::JsonWriter& w, const DefaultActionDef& v) { base::WriteJsonRecord(w, v); }
void WriteJson(base::JsonWriter& w, const ActionDefaultMap& v) { base::WriteJsonRecord(w, v); }

}  // namespace ombrel::bindings

namespace ombrel::gamepack {
namespace {

bool startsWith(std::string_view s, size_t at, std::string_view what) {
  return s.substr(at, what.size()) == what;
}

}  // namespace

bool IsUnshippedGameID(std::string_view id) {
  return id.starts_with("local-") || id.starts_with("community-") || id.starts_with("custom-");
}

void WriteJson(base::JsonWriter& w, const TerminologyEntry& v) { base::WriteJsonRecord(w, v); }
void WriteJson(base::JsonWriter& w, const Pack& v) { base::WriteJsonRecord(w, v); }
void WriteJson(base::JsonWriter& w, const ResolveContent& v) { base::WriteJsonRecord(w, v); }

base::Result<std::string> MarshalCanonical(const Pack& pack) {
  base::JsonWriter w;
  WriteJson(w, pack);
  return canonicalFromEncoded(TRY(w.Finish()));
}

base::Result<std::string> MarshalCanonical(const ResolveContent& content) {
  base::JsonWriter w;
  WriteJson(w, content);
  return canonicalFromEncoded(TRY(w.Finish()));
}

std::string canonicalFromEncoded(std::string_view in) {
  static constexpr struct {
    std::string_view escape;
    std::string_view raw;
  } kUnescape[] = {{"u003c", "<"},
                   {"u003e", ">"},
                   {"u0026", "&"},
                   {"u2028", "\xE2\x80\xA8"},
                   {"u2029", "\xE2\x80\xA9"}};
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\' || i + 1 >= in.size()) {
      out.push_back(in[i]);
      continue;
    }
    bool replaced = false;
    for (const auto& u : kUnescape) {
      if (startsWith(in, i + 1, u.escape)) {
        out.append(u.raw);
        i += u.escape.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out.push_back(in[i]);
      out.push_back(in[++i]);
    }
  }
  return out;
}

}  // namespace ombrel::gamepack
