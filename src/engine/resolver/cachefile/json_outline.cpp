#include "engine/resolver/cachefile/json_outline.h"

#include <algorithm>
#include <cstring>

#include "engine/resolver/cachefile/parallel_chunks.h"

namespace ombrel::resolver {
namespace {

constexpr size_t kNone = std::string_view::npos;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size() && IsSpace(s[i])) ++i;
  return i;
}

// Just past the closing quote of the string that opens at i: the first quote after it that
// an even number of backslashes stands before. Strings are most of a file's bytes, so the
// quotes are found with memchr.
size_t StringEnd(std::string_view s, size_t i) {
  const char* const data = s.data();
  for (++i; i < s.size();) {
    const void* found = std::memchr(data + i, '"', s.size() - i);
    if (!found) return kNone;
    const size_t quote = static_cast<size_t>(static_cast<const char*>(found) - data);
    size_t backslashes = 0;
    while (quote - backslashes > i && data[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote + 1;
    i = quote + 1;
  }
  return kNone;
}

// Just past the value that starts at i: a string, a bracketed value or a bare word.
size_t ValueEnd(std::string_view s, size_t i) {
  if (i >= s.size()) return kNone;
  if (s[i] == '"') return StringEnd(s, i);
  if (s[i] != '{' && s[i] != '[') {
    while (i < s.size() && !IsSpace(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
    return i;
  }
  size_t depth = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      i = StringEnd(s, i);
      if (i == kNone) return kNone;
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if ((c == '}' || c == ']') && --depth == 0) return i + 1;
    ++i;
  }
  return kNone;
}

// Just past the array whose elements start at i (its first element, or one after a comma),
// each element's text appended to elements.
size_t ElementsEnd(std::string_view s, size_t i, std::vector<std::string_view>& elements) {
  for (;;) {
    const size_t end = ValueEnd(s, i);
    if (end == kNone || end == i) return kNone;
    elements.push_back(s.substr(i, end - i));
    i = SkipSpace(s, end);
    if (i >= s.size()) return kNone;
    if (s[i] == ']') return i + 1;
    if (s[i] != ',') return kNone;
    i = SkipSpace(s, i + 1);
  }
}

// Just past the array that opens at i, each element's text appended to elements.
size_t ArrayEnd(std::string_view s, size_t i, std::vector<std::string_view>& elements) {
  if (i >= s.size() || s[i] != '[') return kNone;
  i = SkipSpace(s, i + 1);
  if (i < s.size() && s[i] == ']') return i + 1;
  return ElementsEnd(s, i, elements);
}

// The same, the array cut into parts walked side by side. A part starts where sync.text is
// found in it, at sync.elementAt into that text: where the writer's own files begin an
// element. A part that starts off the elements (sync.text found elsewhere) does not meet the
// walk before it, and the array is walked on in order from there; the walks that meet give
// exactly the elements a walk in order would.
size_t SplitArrayEnd(std::string_view s, size_t i, std::vector<std::string_view>& elements,
                     const ElementSync& sync) {
  if (i >= s.size() || s[i] != '[') return kNone;
  const size_t first = SkipSpace(s, i + 1);
  if (first < s.size() && s[first] == ']') return first + 1;
  std::vector<size_t> starts{first};
  const size_t span = s.size() - first;
  for (size_t k = 1; k < sync.parts && !sync.text.empty(); ++k) {
    const size_t at = s.find(sync.text, std::max(first + span / sync.parts * k, starts.back()));
    if (at == std::string_view::npos) break;
    if (at + sync.elementAt > starts.back()) starts.push_back(at + sync.elementAt);
  }
  if (starts.size() == 1) return ElementsEnd(s, first, elements);

  struct Part {
    std::vector<std::string_view> elements;
    size_t stop = kNone;  // the next part's first element, or just past the array
    bool closed = false;  // the array ended in this part
  };
  std::vector<Part> parts(starts.size());
  ForEachChunk(parts.size(), parts.size(), [&](size_t begin, size_t end) {
    for (size_t k = begin; k < end; ++k) {
      Part& part = parts[k];
      const size_t limit = k + 1 < starts.size() ? starts[k + 1] : kNone;
      for (size_t at = starts[k];;) {
        if (at >= limit) {
          part.stop = at;
          break;
        }
        const size_t value_end = ValueEnd(s, at);
        if (value_end == kNone || value_end == at) break;
        part.elements.push_back(s.substr(at, value_end - at));
        at = SkipSpace(s, value_end);
        if (at >= s.size()) break;
        if (s[at] == ']') {
          part.stop = at + 1;
          part.closed = true;
          break;
        }
        if (s[at] != ',') break;
        at = SkipSpace(s, at + 1);
      }
    }
  });
  // Joined in order while each part begins where the one before stopped.
  size_t at = first;
  for (size_t k = 0; k < parts.size(); ++k) {
    const Part& part = parts[k];
    if (at != starts[k] || part.stop == kNone) break;
    elements.insert(elements.end(), part.elements.begin(), part.elements.end());
    if (part.closed) return part.stop;
    at = part.stop;
  }
  return ElementsEnd(s, at, elements);
}

// Walks the members of the object or array that opens at text's first non-space byte, calling
// member(i) at the start of each; member returns the offset just past what it read, or kNone.
template <typename Member>
bool Walk(std::string_view s, char open, char close, Member member) {
  size_t i = SkipSpace(s, 0);
  if (i >= s.size() || s[i] != open) return false;
  i = SkipSpace(s, i + 1);
  if (i < s.size() && s[i] == close) return SkipSpace(s, i + 1) == s.size();
  for (;;) {
    i = member(i);
    if (i == kNone) return false;
    i = SkipSpace(s, i);
    if (i >= s.size()) return false;
    if (s[i] == close) return SkipSpace(s, i + 1) == s.size();
    if (s[i] != ',') return false;
    i = SkipSpace(s, i + 1);
  }
}

}  // namespace

std::optional<std::vector<std::pair<std::string_view, std::string_view>>> OutlineJsonObject(
    std::string_view s) {
  std::vector<std::string_view> none;
  return OutlineJsonObject(s, {}, none);
}

std::optional<std::vector<std::pair<std::string_view, std::string_view>>> OutlineJsonObject(
    std::string_view s, std::string_view array_key, std::vector<std::string_view>& elements) {
  return OutlineJsonObject(s, array_key, elements, ElementSync{});
}

std::optional<std::vector<std::pair<std::string_view, std::string_view>>> OutlineJsonObject(
    std::string_view s, std::string_view array_key, std::vector<std::string_view>& elements,
    const ElementSync& sync) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  const bool ok = Walk(s, '{', '}', [&](size_t i) {
    if (i >= s.size() || s[i] != '"') return kNone;
    const size_t key_end = StringEnd(s, i);
    if (key_end == kNone) return kNone;
    const std::string_view key = s.substr(i + 1, key_end - i - 2);
    if (key.find('\\') != std::string_view::npos) return kNone;
    i = SkipSpace(s, key_end);
    if (i >= s.size() || s[i] != ':') return kNone;
    i = SkipSpace(s, i + 1);
    size_t end = kNone;
    if (array_key.empty() || key != array_key) {
      end = ValueEnd(s, i);
    } else {
      end = sync.parts > 1 ? SplitArrayEnd(s, i, elements, sync) : ArrayEnd(s, i, elements);
    }
    if (end == kNone || end == i) return kNone;
    out.emplace_back(key, s.substr(i, end - i));
    return end;
  });
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::vector<std::string_view>> OutlineJsonArray(std::string_view s) {
  std::vector<std::string_view> out;
  const bool ok = Walk(s, '[', ']', [&](size_t i) {
    const size_t end = ValueEnd(s, i);
    if (end == kNone || end == i) return kNone;
    out.push_back(s.substr(i, end - i));
    return end;
  });
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace ombrel::resolver
