/*
 * Turns JSON text into a Value tree by driving nlohmann's SAX parser with a custom iterator and
 * event handler. The iterator records the furthest byte read through a pointer into the handler,
 * which uses that offset to mark where keys and values end. The handler keeps a stack of open
 * containers and stops the parse when the depth or value limit is hit. On failure the library's
 * wording is mapped to the reader's own messages, and the byte offset becomes a line and column.
 */
#include "json/parse.hpp"

#include <iterator>
#include <nlohmann/json.hpp>

namespace montaro::json {

std::string ReadError::text() const {
  if (!position) return message;
  return message + " at line " + std::to_string(position->line) + " column " +
         std::to_string(position->column);
}

Position position_at(std::string_view text, std::size_t offset) {
  Position p;
  offset = std::min(offset, text.size());
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = offset - line_start;
  return p;
}

namespace {

// Walks the text for the parser and tells the builder how far it has read.
class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* p, const char** reached) : p_(p), reached_(reached) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    // The parser may copy the iterator, so the copies share one mark that only moves forward. The
    // end iterator has a null mark and records nothing.
    if (reached_ && p_ > *reached_) *reached_ = p_;
    return *this;
  }
  CountingIterator operator++(int) {
    auto old = *this;
    ++*this;
    return old;
  }
  // Compares the position alone, so the end iterator matches despite its null mark.
  bool operator==(const CountingIterator& other) const { return p_ == other.p_; }
  bool operator!=(const CountingIterator& other) const { return p_ != other.p_; }

 private:
  const char* p_ = nullptr;
  const char** reached_ = nullptr;
};

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Builder(std::string_view text, std::size_t max_values)
      : text_(text), reached_(text.data()), values_left_(max_values) {}

  // The iterator writes through this address, so the builder must stay in place while parsing
  // runs.
  const char** reached() { return &reached_; }
  std::size_t offset() const { return static_cast<std::size_t>(reached_ - text_.data()); }

  bool null() override { return add(Value()); }
  bool boolean(bool val) override { return add(Value::make_bool(val)); }
  bool number_integer(number_integer_t val) override { return add_number(Value::make_int(val)); }
  bool number_unsigned(number_unsigned_t val) override { return add_number(Value::make_uint(val)); }
  bool number_float(number_float_t val, const string_t&) override {
    return add_number(Value::make_float(val));
  }
  bool string(string_t& val) override { return add(Value::make_string(std::move(val))); }
  // JSON text has no binary values; the override exists because the base class demands it.
  bool binary(binary_t&) override { return add(Value()); }

  bool start_object(std::size_t) override { return open(Value::make_object()); }
  // Adds the member with a null value, which the next place or open fills in. A repeated key
  // becomes a second member, so readers of the tree see both.
  bool key(string_t& val) override {
    stack_.back()->members().push_back(Member{std::move(val), Value(), offset()});
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value::make_array()); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) override {
    error_offset_ = position;
    error_ = describe(ex, last_token);
    return false;
  }

  // An empty message means no failure, so every failing path must set a non-empty one.
  bool failed() const { return !error_.empty(); }
  ReadError error() const { return ReadError{error_, position_at(text_, error_offset_)}; }
  Value take() { return std::move(root_); }

 private:
  // Numbers are known only after one more character was read, unless the text ended.
  bool add_number(Value v) {
    // After "12," the offset is 3 and the comma is taken off, giving 2. If the text ends at "12",
    // the last byte is a digit and the offset stays 2.
    std::size_t end = offset();
    if (end > 0 && !is_number_char(text_[end - 1])) --end;
    return place(std::move(v), end);
  }
  bool add(Value v) { return place(std::move(v), offset()); }

  bool counted() {
    // Containers count as well as scalars, but keys do not: "[1,2]" needs a limit of at least 3.
    if (values_left_ == 0) {
      error_ = "too many values";
      error_offset_ = offset();
      return false;
    }
    --values_left_;
    return true;
  }

  bool place(Value v, std::size_t end) {
    if (!counted()) return false;
    v.end = end;
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Value* top = stack_.back();
    if (top->is_object()) {
      top->members().back().value = std::move(v);
    } else {
      top->items().push_back(std::move(v));
    }
    return true;
  }

  bool open(Value container) {
    // 128 containers may be open at once; the 129th is refused before it is stored.
    if (stack_.size() >= k_max_depth) {
      error_ = "recursion limit exceeded";
      error_offset_ = offset();
      return false;
    }
    if (!counted()) return false;
    Value* slot;
    if (stack_.empty()) {
      root_ = std::move(container);
      slot = &root_;
    } else if (stack_.back()->is_object()) {
      slot = &stack_.back()->members().back().value;
      *slot = std::move(container);
    } else {
      stack_.back()->items().push_back(std::move(container));
      slot = &stack_.back()->items().back();
    }
    // The slot must be the container's final place in the tree, not the parameter it was moved
    // from. It stays valid because a parent gains no further elements until this child is closed.
    stack_.push_back(slot);
    return true;
  }

  bool close() {
    stack_.back()->end = offset();
    stack_.pop_back();
    return true;
  }

  // The parser's own words, in the reader's usual phrasing.
  std::string describe(const nlohmann::detail::exception& ex, const std::string& last_token) {
    // The tests below match the library's message text, so a change in its wording would alter the
    // results. Their order matters, as one message can match several.
    std::string what = ex.what();
    auto has = [&](const char* s) { return what.find(s) != std::string::npos; };
    if (has("number overflow")) return "number out of range";
    if (has("missing closing quote")) return "EOF while parsing a string";
    if (has("unexpected end of input")) {
      if (!last_token.empty() && last_token.front() == '"') return "EOF while parsing a string";
      if (stack_.empty()) return "EOF while parsing a value";
      return stack_.back()->is_object() ? "EOF while parsing an object"
                                        : "EOF while parsing a list";
    }
    // "unexpected end of input" contains this text too, so the end-of-input test above must come
    // first.
    if (has("expected end of input")) return "trailing characters";
    if (has("control character"))
      return "control character (\\u0000-\\u001F) found while parsing a string";
    if (has("ill-formed UTF-8")) return "invalid unicode code point";
    if (has("surrogate") || has("'\\u'")) return "invalid unicode code point";
    if (has("forbidden character after backslash")) return "invalid escape";
    // A bad literal that starts like a number, such as "+1", is reported as a number.
    if (has("invalid number") ||
        (has("invalid literal") && !last_token.empty() && is_number_char(last_token.front()))) {
      return "invalid number";
    }
    if (has("expected string literal")) return "key must be a string";
    if (has("expected ':'")) return "expected `:`";
    if (has("expected '}'")) return "expected `,` or `}`";
    if (has("expected ']'")) return "expected `,` or `]`";
    return "expected value";
  }

  std::string_view text_;
  const char* reached_;
  Value root_;
  // Points into the tree under root_, outermost container first; empty at the top level.
  std::vector<Value*> stack_;
  std::string error_;
  std::size_t error_offset_ = 0;
  std::size_t values_left_;
};

}  // namespace

ReadResult<Value> parse(std::string_view text) { return parse(text, ParseLimits{}); }

ReadResult<Value> parse(std::string_view text, const ParseLimits& limits) {
  Builder builder(text, limits.max_values);
  // The builder is declared before the iterators because this one holds a pointer into it.
  CountingIterator begin(text.data(), builder.reached());
  CountingIterator end(text.data() + text.size(), nullptr);
  bool ok = nlohmann::json::sax_parse(begin, end, &builder, nlohmann::json::input_format_t::json,
                                      /*strict=*/true);
  if (!ok || builder.failed()) {
    // Covers a parse that stopped without recording a message; the position is then the start of
    // the text.
    if (!builder.failed()) return base::fail(ReadError{"expected value", Position{}});
    return base::fail(builder.error());
  }
  return builder.take();
}

}  // namespace montaro::json
