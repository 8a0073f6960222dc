// The engine's own spoken messages: a fixed table of keys and texts in the six speech
// languages, with English as the fallback.
#pragma once

#include <string>
#include <vector>

namespace ombrel::engine {

// The text of key for the locale's language ("de-AT" selects "de-DE"; an empty or unsupported
// tag selects "en-US"), falling back to English; empty for a key that is not in the table.
// Each "%s" of the table's text takes the next argument as it is: an argument is never read
// as a format, so names and replies from outside cannot inject placeholders.
std::string spokenCopy(const std::string& locale, const std::string& key,
                       const std::vector<std::string>& args = {});

// Every key, in table order.
std::vector<std::string> SpokenCopyKeys();

// Replaces each "%s" of text with the next argument (a missing argument with nothing); the
// text comes back unchanged without arguments.
std::string fillCopyPlaceholders(const std::string& text, const std::vector<std::string>& args);

}  // namespace ombrel::engine
