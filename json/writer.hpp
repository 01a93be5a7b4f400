#pragma once
// Compact JSON, written byte for byte the same way every time: no spaces, keys in the order
// written, strings escaped minimally (quote, backslash, control characters), non-ASCII kept.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace montaro::json {

class Writer {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The next value belongs to this key; the comma before it is written as needed.
  void key(std::string_view name);

  void string(std::string_view text);
  void integer(std::int64_t number);
  void unsigned_integer(std::uint64_t number);
  void number(double number);  // non-finite numbers are written as null
  void boolean(bool flag);
  void null();
  // Appends JSON that is already compact and valid, as one value.
  void raw(std::string_view json);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool after_key_ = false;
};

// A JSON string literal of the text, quotes included.
std::string quote(std::string_view text);
void append_quoted(std::string& out, std::string_view text);
// The shortest text that reads back as the same double, always with a "." or an exponent.
std::string format_double(double number);

// Compact JSON (as Writer makes it) laid out for people: two-space indentation, one member or
// element per line, ": " after keys, empty containers kept as "{}" and "[]", no final newline.
std::string indented(std::string_view compact);

}  // namespace montaro::json
