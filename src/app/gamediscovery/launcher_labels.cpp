#include "app/gamediscovery/launcher_labels.h"

#include <array>
#include <optional>

#include "base/concurrency/context.h"

namespace ombrel::app {
namespace {

// White space as the launcher files' readers take it: space, tab, line feed, vertical tab,
// form feed, carriage return.
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// The separators between a label and its value.
bool isSeparator(char c) {
  return c == '"' || c == '\'' || c == ':' || c == '=' || c == ' ' || c == '-';
}
bool inRun(char c) { return isSpace(c) || isSeparator(c); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool wordAt(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

size_t spacesFrom(std::string_view text, size_t at) {
  size_t i = at;
  while (i < text.size() && isSpace(text[i])) ++i;
  return i - at;
}

// The end of a label that starts at `at`, or nullopt.
std::optional<size_t> labelEnd(std::string_view text, size_t at) {
  const char c = lower(text[at]);
  if (c == 'l') {
    if (wordAt(text, at, "libraryfolder")) return at + 13;
    if (!wordAt(text, at, "library")) return std::nullopt;
    const size_t gap = spacesFrom(text, at + 7);
    if (gap > 0 && wordAt(text, at + 7 + gap, "folder")) return at + 7 + gap + 6;
    return std::nullopt;
  }
  if (c != 'i' || !wordAt(text, at, "install")) return std::nullopt;
  for (size_t stem : {at + 12, at + 7}) {  // "installation", then "install"
    if (stem == at + 12 && !wordAt(text, at + 7, "ation")) continue;
    const size_t gap = spacesFrom(text, stem);
    if (gap == 0) continue;
    for (std::string_view word : {"folder", "path", "location", "directory"}) {
      if (wordAt(text, stem + gap, word)) return stem + gap + word.size();
    }
  }
  return std::nullopt;
}

// Where a value that starts at `from` would stop: the next double quote or line break. Asked at
// rising positions, so one answer serves every position up to it.
struct ValueStops {
  std::string_view text;
  size_t from = 0, stop = 0;
  bool known = false;
  size_t at(size_t pos) {
    if (known && pos >= from && pos <= stop) return stop;
    size_t i = pos;
    while (i < text.size() && text[i] != '"' && text[i] != '\r' && text[i] != '\n') ++i;
    from = pos;
    stop = i;
    known = true;
    return i;
  }
};

struct Match {
  size_t valueBegin = 0, valueEnd = 0;
};

// The value after a label that ends at p: the separators must read as white space, at least
// one of " ' : = space -, white space, and then the opening quote; of the quotes that can open
// it, the last one followed by a non-empty value on its line and a closing quote.
std::optional<Match> valueAfter(std::string_view text, size_t p, ValueStops& stops) {
  size_t end = p;
  while (end < text.size() && inRun(text[end])) ++end;
  // In the run: the first separator that is no white space, the first white space that is no
  // separator after it (a tab, a line break), and the first space.
  size_t firstMark = end, firstBreakAfterMark = end, firstSpace = end;
  for (size_t i = p; i < end; ++i) {
    const char c = text[i];
    if (c == ' ' && firstSpace == end) firstSpace = i;
    if (firstMark == end) {
      if (!isSpace(c)) firstMark = i;
    } else if (firstBreakAfterMark == end && !isSeparator(c)) {
      firstBreakAfterMark = i;
    }
  }
  // The last mark before q, found again (walking down) only when q passes it.
  size_t lastMark = end;
  for (size_t q = end; q-- > p;) {
    if (text[q] != '"') continue;
    const size_t stop = stops.at(q + 1);
    if (stop == q + 1 || stop >= text.size() || text[stop] != '"') continue;
    // The text from p up to q: white space, separators, white space.
    bool fits = false;
    if (q <= firstMark) {
      fits = firstSpace < q;  // all white space: one of its spaces is the separator
    } else {
      if (lastMark == end || lastMark >= q) {
        lastMark = q - 1;
        while (isSpace(text[lastMark])) --lastMark;  // firstMark < q stops it
      }
      fits = firstBreakAfterMark > lastMark;
    }
    if (fits) return Match{q + 1, stop};
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> labelledLauncherValues(std::string_view text, const base::Context& ctx) {
  std::vector<std::string> out;
  ValueStops stops{.text = text};
  constexpr size_t kCheckEvery = 1 << 16;
  size_t nextCheck = kCheckEvery;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i >= nextCheck) {
      if (ctx.IsDone()) break;
      nextCheck = i + kCheckEvery;
    }
    const std::optional<size_t> label = labelEnd(text, i);
    if (!label) continue;
    const std::optional<Match> m = valueAfter(text, *label, stops);
    if (!m) continue;
    out.emplace_back(text.substr(m->valueBegin, m->valueEnd - m->valueBegin));
    i = m->valueEnd;  // the closing quote; the next label starts after it
  }
  return out;
}

std::vector<std::string> launcherDrivePaths(std::string_view line) {
  auto pathChar = [](char c) { return c != '"' && c != '\r' && c != '\n' && c != ',' && c != '}'; };
  std::vector<std::string> out;
  size_t i = 0;
  while (i + 2 < line.size()) {
    const char c = line[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter || line[i + 1] != ':' || (line[i + 2] != '\\' && line[i + 2] != '/')) {
      ++i;
      continue;
    }
    size_t e = i + 2;
    while (e < line.size() && pathChar(line[e])) ++e;
    if (e - (i + 2) < 2) {
      ++i;
      continue;
    }
    out.emplace_back(line.substr(i, e - i));
    i = e;
  }
  return out;
}

}  // namespace ombrel::app
