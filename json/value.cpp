/*
 * Builds, searches, writes and compares the tagged value that the parser produces. A factory sets
 * kind_ together with the one field that belongs to it, and dump_into and operator== switch on the
 * kind before they read that field. Integers have one form per number, unsigned from zero up and
 * signed below, which lets equality start with the kind. Members are a list in the order given,
 * duplicates included.
 */
#include "json/value.hpp"

#include "json/writer.hpp"

namespace montaro::json {

Value Value::make_bool(bool b) {
  Value v;
  v.kind_ = Kind::boolean;
  v.b_ = b;
  return v;
}

Value Value::make_int(std::int64_t i) {
  // Without this, 7 from make_int and 7 from make_uint would differ in kind and compare unequal;
  // Kind::integer therefore means a negative number.
  if (i >= 0) return make_uint(static_cast<std::uint64_t>(i));
  Value v;
  v.kind_ = Kind::integer;
  v.i_ = i;
  return v;
}

Value Value::make_uint(std::uint64_t u) {
  Value v;
  v.kind_ = Kind::unsigned_integer;
  v.u_ = u;
  return v;
}

Value Value::make_float(double d) {
  Value v;
  v.kind_ = Kind::floating;
  v.d_ = d;
  return v;
}

Value Value::make_string(std::string s) {
  Value v;
  v.kind_ = Kind::string;
  v.s_ = std::move(s);
  return v;
}

Value Value::make_array() { return make_array(std::vector<Value>{}); }

Value Value::make_array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::array;
  v.items_ = std::move(items);
  return v;
}

Value Value::make_object() { return make_object(std::vector<Member>{}); }

Value Value::make_object(std::vector<Member> members) {
  Value v;
  v.kind_ = Kind::object;
  v.members_ = std::move(members);
  return v;
}

// Scans from the front, so the first of several equal keys wins. The pointer refers into this
// Value and is good while its members stay unchanged. nullptr means no such key.
const Value* Value::find(std::string_view key) const {
  for (const auto& m : members_) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

namespace {

// Calls itself for nested values, so stack use grows with their depth.
void dump_into(Writer& w, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null:
      w.null();
      break;
    case Value::Kind::boolean:
      w.boolean(v.as_bool());
      break;
    case Value::Kind::integer:
      w.integer(v.as_int());
      break;
    case Value::Kind::unsigned_integer:
      w.unsigned_integer(v.as_uint());
      break;
    case Value::Kind::floating:
      w.number(v.as_float());
      break;
    case Value::Kind::string:
      w.string(v.as_string());
      break;
    case Value::Kind::array:
      w.begin_array();
      for (const auto& item : v.items()) dump_into(w, item);
      w.end_array();
      break;
    case Value::Kind::object:
      w.begin_object();
      for (const auto& m : v.members()) {
        w.key(m.key);
        dump_into(w, m.value);
      }
      w.end_object();
      break;
  }
}

}  // namespace

std::string Value::dump() const {
  Writer w;
  dump_into(w, *this);
  return w.take();
}

bool operator==(const Value& a, const Value& b) {
  // Kinds are not converted: 7 and 7.0 are different values.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::null:
      return true;
    case Value::Kind::boolean:
      return a.as_bool() == b.as_bool();
    case Value::Kind::integer:
      return a.as_int() == b.as_int();
    case Value::Kind::unsigned_integer:
      return a.as_uint() == b.as_uint();
    case Value::Kind::floating:
      // Plain double comparison: a NaN is unequal even to itself, and 0.0 equals -0.0.
      return a.as_float() == b.as_float();
    case Value::Kind::string:
      return a.as_string() == b.as_string();
    case Value::Kind::array:
      return a.items() == b.items();
    case Value::Kind::object:
      if (a.members().size() != b.members().size()) return false;
      // Compares position by position, so {"a":1,"b":2} and {"b":2,"a":1} are unequal. The size
      // check above keeps the index within b.
      for (std::size_t i = 0; i < a.members().size(); ++i) {
        if (a.members()[i].key != b.members()[i].key ||
            !(a.members()[i].value == b.members()[i].value)) {
          return false;
        }
      }
      return true;
  }
  return false;
}

}  // namespace montaro::json
