// The labelled values of a launcher's text: a label such as "library folder" or
// "installation path" (any letter case, white space between its words), then separators
// (white space and the characters " ' : = -), then a double-quoted value on one line. Read in
// one pass over the text, however long its runs of separators: a pattern with three quantifiers
// over the same spaces took minutes on a settings file of a few MiB.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ombrel::base {
class Context;
}

namespace ombrel::app {

// The values as written (not trimmed), left to right, none overlapping. Where several quotes
// could open the value, the last one that gives a value wins. Stops early, with what it has,
// when ctx is done.
std::vector<std::string> labelledLauncherValues(std::string_view text, const base::Context& ctx);

// Every drive path of a line: a letter, a colon, a slash or backslash, and what follows up to a
// double quote, a line break, a comma or a closing brace, at least two characters from the
// first slash on. Left to right, none overlapping.
std::vector<std::string> launcherDrivePaths(std::string_view line);

}  // namespace ombrel::app
