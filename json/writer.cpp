/*
 * Builds compact JSON text piece by piece in one string, and can spread such text over lines for
 * reading. Value calls first go through before_value(), which decides on a comma from a stack
 * holding one flag per open container; key() does the same, then marks the coming value as needing
 * none. Nesting isn't checked, so each begin call needs its matching end, and each key its value.
 */
#include "json/writer.hpp"

#include <charconv>
#include <cmath>

namespace montaro::json {

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    // Where char is signed, the bytes of non-ASCII text are negative and would pass for control
    // characters below.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

// Takes digits and exponent from to_chars and places the point itself: 2.5 arrives as 2.5e+00, so
// digits 25 with kk 1 give 2.5. The number must be finite, since "inf" has no exponent for stoi to
// read.
std::string format_double(double number) {
  // Shortest round-trip digits, laid out as fixed notation for moderate exponents and as
  // "1.5e20" / "1e-7" otherwise; integral values keep a ".0".
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exponent = std::stoi(std::string(sci.substr(e_pos + 1)));
  int length = static_cast<int>(digits.size());
  int kk = exponent + 1;  // digits before the decimal point
  if (kk - length >= 0 && kk <= 16) {
    // 100.0 has the single digit 1 and kk 3, so two zeros are added; 1e15 (kk 16) is the largest
    // power of ten written this way.
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.0001 has kk -3, so three zeros go before the 1; 1e-6 (kk -5) already takes the exponent
    // form.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    // This is the exponent again, without the plus sign or zero padding: 1e-07 becomes 1e-7.
    out += std::to_string(kk - 1);
  }
  return out;
}

// In {"a":1,"b":2} key("a") finds the flag true and clears it, the 1 uses up after_key_, and
// key("b") finds the flag false and writes the comma. At the top level the stack is empty, so no
// comma is written.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  first_.push_back(true);
}

// No before_value() here: begin_object() already counted this container as a value of its parent,
// whose flag is on top again after the pop.
void Writer::end_object() {
  out_ += '}';
  first_.pop_back();
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  first_.push_back(true);
}

void Writer::end_array() {
  out_ += ']';
  first_.pop_back();
}

void Writer::key(std::string_view name) {
  before_value();
  append_quoted(out_, name);
  out_ += ':';
  after_key_ = true;
}

void Writer::string(std::string_view text) {
  before_value();
  append_quoted(out_, text);
}

void Writer::integer(std::int64_t number) {
  before_value();
  out_ += std::to_string(number);
}

void Writer::unsigned_integer(std::uint64_t number) {
  before_value();
  out_ += std::to_string(number);
}

void Writer::number(double number) {
  before_value();
  // JSON has no form for infinity or NaN, and format_double() can't take them.
  out_ += std::isfinite(number) ? format_double(number) : "null";
}

void Writer::boolean(bool flag) {
  before_value();
  out_ += flag ? "true" : "false";
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::raw(std::string_view json) {
  before_value();
  out_ += json;
}

std::string indented(std::string_view compact) {
  // A comma or an opening bracket ends a line; nothing inside a string is touched.
  std::string out;
  out.reserve(compact.size() * 2);
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  const auto new_line = [&] {
    out += '\n';
    out.append(2 * depth, ' ');
  };
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (in_string) {
      out += c;
      // The character after a backslash is copied unexamined, so an escaped quote doesn't end the
      // string and an escaped backslash escapes nothing further.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out += c;
        break;
      case '{':
      case '[':
        out += c;
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          // Taking the closing bracket here leaves depth as it was and keeps the pair on one line.
          out += compact[++i];
        } else {
          ++depth;
          new_line();
        }
        break;
      case '}':
      case ']':
        // Depth drops before the line break so the bracket lines up with the line that opened it;
        // depth is unsigned, so brackets must balance.
        --depth;
        new_line();
        out += c;
        break;
      case ',':
        out += c;
        new_line();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace montaro::json
