#pragma once
// A parsed JSON value that keeps what strict reading needs: every member of an object in order
// (duplicates included), integers told apart from floats, and where each value ended in its text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace montaro::json {

struct Member;

class Value {
 public:
  enum class Kind { null, boolean, integer, unsigned_integer, floating, string, array, object };

  Value() = default;
  static Value make_bool(bool b);
  static Value make_int(std::int64_t i);  // negative numbers only; others are unsigned
  static Value make_uint(std::uint64_t u);
  static Value make_float(double d);
  static Value make_string(std::string s);
  // Overloads rather than default arguments: a default `{}` would need Member complete here.
  static Value make_array();
  static Value make_array(std::vector<Value> items);
  static Value make_object();
  static Value make_object(std::vector<Member> members);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::null; }
  bool is_object() const { return kind_ == Kind::object; }
  bool is_array() const { return kind_ == Kind::array; }
  bool is_string() const { return kind_ == Kind::string; }

  bool as_bool() const { return b_; }
  std::int64_t as_int() const { return i_; }
  std::uint64_t as_uint() const { return u_; }
  double as_float() const { return d_; }
  const std::string& as_string() const { return s_; }
  const std::vector<Value>& items() const { return items_; }
  std::vector<Value>& items() { return items_; }
  const std::vector<Member>& members() const { return members_; }
  std::vector<Member>& members() { return members_; }

  // The first member with this key, or null when there is none.
  const Value* find(std::string_view key) const;

  // Byte offset just past this value in the text it was read from; npos when made in code.
  std::size_t end = npos;
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // The value as compact JSON, members in order.
  std::string dump() const;

 private:
  Kind kind_ = Kind::null;
  bool b_ = false;
  std::int64_t i_ = 0;
  std::uint64_t u_ = 0;
  double d_ = 0;
  std::string s_;
  std::vector<Value> items_;
  std::vector<Member> members_;
};

struct Member {
  std::string key;
  Value value;
  std::size_t key_end = Value::npos;  // byte offset just past the key's closing quote
};

bool operator==(const Value& a, const Value& b);

}  // namespace montaro::json
