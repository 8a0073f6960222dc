// Byte-level scanning of JSON text, shared by the encoder (raw values) and the strict reader.
#pragma once

namespace ombrel::base {

// Follows whether each byte of JSON text lies inside a string literal.
class JsonStringTracker {
 public:
  // Feeds the next byte; true when it belongs to a string literal, its quotes included.
  bool Feed(char c) {
    if (!in_string_) {
      in_string_ = c == '"';
      return in_string_;
    }
    if (escaped_) {
      escaped_ = false;
    } else if (c == '\\') {
      escaped_ = true;
    } else if (c == '"') {
      in_string_ = false;
    }
    return true;
  }
  bool in_string() const { return in_string_; }

 private:
  bool in_string_ = false;
  bool escaped_ = false;
};

}  // namespace ombrel::base
