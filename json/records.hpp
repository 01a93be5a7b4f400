#pragma once
// Strict records: a record is declared once, as a list of fields, and read and written from that
// list. Reading follows the usual strict rules: keys in any order, unknown keys skipped, a field
// given twice or missing refused, null only where the field is optional, integers never taken
// from floats and checked against their range, and the array form (values in declaration order)
// accepted for every record.
//
// Declaring a record, beside the type, in the type's namespace:
//
//   constexpr auto json_record(const PermRole*) {
//     return json::record<PermRole>("PermRole", json::field("id", &PermRole::id),
//                                   json::field("name", &PermRole::name),
//                                   json::field("perms", &PermRole::perms));
//   }
//
// A field whose type is std::optional reads as none when absent from an object or null;
// `.defaulted()` makes an absent field (object or array form) take its type's default;
// `.skip_if_none()` leaves an empty optional out when writing; `.or_key("old")` also reads the
// field under an older key, the two keys counting as one field (both given is a field twice);
// `.write_only()` writes the field but never reads it: its key is skipped like an unknown one,
// the array form has no place for it, and a read leaves it at its type's default.
//
// On the record, `.objects_only()` refuses the array form and `.unique_keys()` refuses any key
// given twice, listed or not: for stored documents that must be one plain object.
//
// A declared enum reads from its text, or from the object with that text as its only key and
// null as its value. `variant_record` declares the fields of one variant of a tagged union, which
// the union's own codec reads (its messages name it "struct variant Union::Variant").

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/strong_id.hpp"
#include "base/try.hpp"
#include "json/parse.hpp"
#include "json/read_error.hpp"
#include "json/unexpected.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace montaro::json {

template <class T, class = void>
struct Codec;

// --- declarations
// ---------------------------------------------------------------------------------

template <class T, class M>
struct Field {
  using Owner = T;
  using Type = M;
  std::string_view name;
  M T::*member;
  bool is_defaulted = false;
  bool skips_none = false;
  std::string_view older_name{};  // read as this key too; never written
  bool is_read = true;

  constexpr Field defaulted() const {
    Field f = *this;
    f.is_defaulted = true;
    return f;
  }
  constexpr Field skip_if_none() const {
    Field f = *this;
    f.skips_none = true;
    return f;
  }
  constexpr Field or_key(std::string_view older) const {
    Field f = *this;
    f.older_name = older;
    return f;
  }
  constexpr Field write_only() const {
    Field f = *this;
    f.is_read = false;
    return f;
  }
  constexpr bool reads_key(std::string_view key) const {
    return is_read && (key == name || (!older_name.empty() && key == older_name));
  }
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member) {
  return {name, member};
}

template <class T, class... Fs>
struct RecordDecl {
  std::string_view name;
  std::tuple<Fs...> fields;
  std::string_view what = "struct";  // how the reader's messages call the shape
  bool only_objects = false;
  bool keys_once = false;
  static constexpr std::size_t size = sizeof...(Fs);

  constexpr RecordDecl objects_only() const {
    RecordDecl d = *this;
    d.only_objects = true;
    return d;
  }
  constexpr RecordDecl unique_keys() const {
    RecordDecl d = *this;
    d.keys_once = true;
    return d;
  }
};

template <class T, class... Fs>
constexpr RecordDecl<T, Fs...> record(std::string_view name, Fs... fields) {
  static_assert((std::is_same_v<typename Fs::Owner, T> && ...), "fields of another record");
  return {name, {fields...}};
}

template <class T, class... Fs>
constexpr RecordDecl<T, Fs...> variant_record(std::string_view name, Fs... fields) {
  static_assert((std::is_same_v<typename Fs::Owner, T> && ...), "fields of another record");
  return {name, {fields...}, "struct variant"};
}

template <class E>
struct VariantName {
  std::string_view text;
  E value;
};

template <class E, std::size_t N>
struct EnumDecl {
  std::array<VariantName<E>, N> variants;
};

template <class E, class... Vs>
constexpr EnumDecl<E, sizeof...(Vs)> enumeration(Vs... variants) {
  return {{variants...}};
}

template <class E>
constexpr VariantName<E> variant(std::string_view text, E value) {
  return {text, value};
}

template <class T>
concept DeclaredRecord = requires {
  json_record(static_cast<const T*>(nullptr));
};
template <class T>
concept DeclaredEnum = requires {
  json_enum(static_cast<const T*>(nullptr));
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// --- entry points
// ---------------------------------------------------------------------------------

// Reads a value already parsed (the arguments of a command): errors carry no position.
template <class T>
ReadResult<T> read_value(const Value& value) {
  T out{};
  if (auto st = Codec<T>::read(value, out, Origin{false}); !st) return base::fail(st.error());
  return out;
}

// Reads JSON text (a service reply): one value, then only white space.
template <class T>
ReadResult<T> read_text(std::string_view text, const ParseLimits& limits = {}) {
  MONTARO_TRY(auto parsed, parse(text, limits));
  T out{};
  if (auto st = Codec<T>::read(parsed, out, Origin{true}); !st) {
    ReadError e = std::move(st).error();
    locate(e, text);
    return base::fail(std::move(e));
  }
  return out;
}

template <class T>
void write(Writer& w, const T& value) {
  Codec<T>::write(w, value);
}

template <class T>
std::string to_json(const T& value) {
  Writer w;
  Codec<T>::write(w, value);
  return w.take();
}

// What the reader names as expected for a value of this type ("i64", "struct User", ...).
template <class T>
std::string expected_name() {
  return Codec<T>::expected();
}

// An array that holds more values than the shape it was read as.
inline ReadStatus check_no_more(const Value& v, std::size_t used, const Origin& o) {
  const auto& items = v.items();
  if (items.size() <= used) return {};
  if (o.from_text)
    return base::fail(error_at(used == 0 ? v : items[used - 1], o, "trailing characters"));
  return base::fail(invalid_length(items.size(), "fewer elements in array", v, o));
}

// --- codecs of plain values
// -----------------------------------------------------------------------

template <>
struct Codec<bool> {
  static std::string expected() { return "a boolean"; }
  static ReadStatus read(const Value& v, bool& out, const Origin& o) {
    if (v.kind() != Value::Kind::boolean) return base::fail(invalid_type(v, expected(), o));
    out = v.as_bool();
    return {};
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <>
struct Codec<std::string> {
  static std::string expected() { return "a string"; }
  static ReadStatus read(const Value& v, std::string& out, const Origin& o) {
    if (!v.is_string()) return base::fail(invalid_type(v, expected(), o));
    out = v.as_string();
    return {};
  }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<double> {
  static std::string expected() { return "f64"; }
  static ReadStatus read(const Value& v, double& out, const Origin& o) {
    switch (v.kind()) {
      case Value::Kind::floating:
        out = v.as_float();
        return {};
      case Value::Kind::integer:
        out = static_cast<double>(v.as_int());
        return {};
      case Value::Kind::unsigned_integer:
        out = static_cast<double>(v.as_uint());
        return {};
      default:
        return base::fail(invalid_type(v, expected(), o));
    }
  }
  static void write(Writer& w, double v) { w.number(v); }
};

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static std::string expected() {
    return (std::is_signed_v<I> ? "i" : "u") + std::to_string(sizeof(I) * 8);
  }
  static ReadStatus read(const Value& v, I& out, const Origin& o) {
    using L = std::numeric_limits<I>;
    switch (v.kind()) {
      case Value::Kind::unsigned_integer:
        if (v.as_uint() > static_cast<std::uint64_t>(L::max())) {
          return base::fail(invalid_value(v, expected(), o));
        }
        out = static_cast<I>(v.as_uint());
        return {};
      case Value::Kind::integer:
        if constexpr (std::is_signed_v<I>) {
          if (v.as_int() >= static_cast<std::int64_t>(L::min())) {
            out = static_cast<I>(v.as_int());
            return {};
          }
        }
        return base::fail(invalid_value(v, expected(), o));
      default:
        return base::fail(invalid_type(v, expected(), o));
    }
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>) {
      w.integer(v);
    } else {
      w.unsigned_integer(v);
    }
  }
};

// Any JSON, kept as it came.
template <>
struct Codec<Value> {
  static std::string expected() { return "any valid JSON value"; }
  static ReadStatus read(const Value& v, Value& out, const Origin&) {
    out = v;
    return {};
  }
  static void write(Writer& w, const Value& v) { w.raw(v.dump()); }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::string expected() { return Codec<T>::expected(); }
  static ReadStatus read(const Value& v, std::optional<T>& out, const Origin& o) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    T inner{};
    if (auto st = Codec<T>::read(v, inner, o); !st) return st;
    out = std::move(inner);
    return {};
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
};

// A value that tells a missing key from a null one, where std::optional has one state for both.
// Declare its field `.defaulted()`: a missing key leaves `given` false; null sets `given` with no
// value. Written as the value or null.
template <class T>
struct Nullable {
  bool given = false;
  std::optional<T> value;
  bool operator==(const Nullable&) const = default;
};

template <class T>
struct Codec<Nullable<T>> {
  static std::string expected() { return Codec<T>::expected(); }
  static ReadStatus read(const Value& v, Nullable<T>& out, const Origin& o) {
    std::optional<T> value;
    if (auto st = Codec<std::optional<T>>::read(v, value, o); !st) return st;
    out = {true, std::move(value)};
    return {};
  }
  static void write(Writer& w, const Nullable<T>& v) { Codec<std::optional<T>>::write(w, v.value); }
};

// Reads and writes as the number it wraps.
template <class Tag, class Rep>
struct Codec<base::StrongId<Tag, Rep>> {
  static std::string expected() { return Codec<Rep>::expected(); }
  static ReadStatus read(const Value& v, base::StrongId<Tag, Rep>& out, const Origin& o) {
    return Codec<Rep>::read(v, out.value, o);
  }
  static void write(Writer& w, const base::StrongId<Tag, Rep>& v) { Codec<Rep>::write(w, v.value); }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::string expected() { return "a sequence"; }
  static ReadStatus read(const Value& v, std::vector<T>& out, const Origin& o) {
    if (!v.is_array()) return base::fail(invalid_type(v, expected(), o));
    out.clear();
    out.reserve(v.items().size());
    for (const auto& item : v.items()) {
      T element{};
      if (auto st = Codec<T>::read(item, element, o); !st) return st;
      out.push_back(std::move(element));
    }
    return {};
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& item : v) Codec<T>::write(w, item);
    w.end_array();
  }
};

// A JSON array of exactly two values.
template <class A, class B>
struct Codec<std::pair<A, B>> {
  static std::string expected() { return "a tuple of size 2"; }
  static ReadStatus read(const Value& v, std::pair<A, B>& out, const Origin& o) {
    if (!v.is_array()) return base::fail(invalid_type(v, expected(), o));
    const auto& items = v.items();
    if (items.size() < 2) return base::fail(invalid_length(items.size(), expected(), v, o));
    if (auto st = Codec<A>::read(items[0], out.first, o); !st) return st;
    if (auto st = Codec<B>::read(items[1], out.second, o); !st) return st;
    return check_no_more(v, 2, o);
  }
  static void write(Writer& w, const std::pair<A, B>& v) {
    w.begin_array();
    Codec<A>::write(w, v.first);
    Codec<B>::write(w, v.second);
    w.end_array();
  }
};

// A JSON array of exactly N values.
template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  static std::string expected() { return "an array of length " + std::to_string(N); }
  static ReadStatus read(const Value& v, std::array<T, N>& out, const Origin& o) {
    if (!v.is_array()) return base::fail(invalid_type(v, expected(), o));
    const auto& items = v.items();
    if (items.size() < N) return base::fail(invalid_length(items.size(), expected(), v, o));
    for (std::size_t i = 0; i < N; ++i) {
      if (auto st = Codec<T>::read(items[i], out[i], o); !st) return st;
    }
    return check_no_more(v, N, o);
  }
  static void write(Writer& w, const std::array<T, N>& v) {
    w.begin_array();
    for (const auto& item : v) Codec<T>::write(w, item);
    w.end_array();
  }
};

// A JSON object used as a map; a key given twice keeps its last value.
template <class T>
struct Codec<std::map<std::string, T>> {
  static std::string expected() { return "a map"; }
  static ReadStatus read(const Value& v, std::map<std::string, T>& out, const Origin& o) {
    if (!v.is_object()) return base::fail(invalid_type(v, expected(), o));
    out.clear();
    for (const auto& m : v.members()) {
      T element{};
      if (auto st = Codec<T>::read(m.value, element, o); !st) return st;
      out.insert_or_assign(m.key, std::move(element));
    }
    return {};
  }
  static void write(Writer& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [key, item] : v) {
      w.key(key);
      Codec<T>::write(w, item);
    }
    w.end_object();
  }
};

// --- codecs of declared enums and records
// ---------------------------------------------------------

template <DeclaredEnum E>
struct Codec<E> {
  static constexpr auto decl = json_enum(static_cast<const E*>(nullptr));
  static std::string expected() { return "variant identifier"; }
  static ReadStatus read(const Value& v, E& out, const Origin& o) {
    if (v.is_object()) return read_single_key(v, out, o);
    if (!v.is_string()) {
      // Text readers stop at the value itself; parsed values say what they found.
      if (o.from_text) return base::fail(error_at(v, o, "expected value"));
      return base::fail(invalid_type(v, "string or map", o));
    }
    return read_name(v.as_string(), v, out, o);
  }
  static std::string_view text(E value) {
    for (const auto& variant : decl.variants) {
      if (variant.value == value) return variant.text;
    }
    return {};
  }
  static void write(Writer& w, E value) { w.string(text(value)); }

 private:
  static ReadStatus read_name(std::string_view name, const Value& at, E& out, const Origin& o) {
    for (const auto& variant : decl.variants) {
      if (variant.text == name) {
        out = variant.value;
        return {};
      }
    }
    std::vector<std::string_view> names;
    for (const auto& variant : decl.variants) names.push_back(variant.text);
    return base::fail(unknown_variant(name, names, at, o));
  }

  // {"owner": null}: the name as the only key, with nothing carried.
  static ReadStatus read_single_key(const Value& v, E& out, const Origin& o) {
    const auto& members = v.members();
    if (members.size() != 1 && !o.from_text) {
      return base::fail(invalid_value(v, "map with a single key", o));
    }
    // A text reader takes the first key, then wants the object to end.
    if (members.empty()) return base::fail(error_at(v, o, "expected value"));
    const Member& only = members.front();
    if (auto st = read_name(only.key, only.value, out, o); !st) return st;
    if (!only.value.is_null()) return base::fail(invalid_type(only.value, "unit", o));
    if (members.size() > 1) return base::fail(error_at(only.value, o, "expected value"));
    return {};
  }
};

template <DeclaredRecord T>
struct Codec<T> {
  static constexpr auto decl = json_record(static_cast<const T*>(nullptr));
  static constexpr std::size_t n = decltype(decl)::size;
  // The fields a reader fills, which are also the places of the array form.
  static constexpr std::size_t n_read =
      std::apply([](const auto&... f) { return (std::size_t{0} + ... + (f.is_read ? 1 : 0)); },
                 decl.fields);

  static std::string expected() { return std::string(decl.what) + " " + std::string(decl.name); }
  static std::string expected_shape() {
    return expected() + " with " + std::to_string(n_read) +
           (n_read == 1 ? " element" : " elements");
  }

  static ReadStatus read(const Value& v, T& out, const Origin& o) {
    if (v.is_object()) return read_object(v, out, o);
    if (v.is_array() && !decl.only_objects) return read_array(v, out, o);
    return base::fail(invalid_type(v, expected(), o));
  }

  static void write(Writer& w, const T& value) {
    w.begin_object();
    std::apply([&](const auto&... f) { (write_field(w, value, f), ...); }, decl.fields);
    w.end_object();
  }

 private:
  template <class F>
  static void write_field(Writer& w, const T& value, const F& f) {
    using M = typename F::Type;
    if constexpr (is_optional<M>::value) {
      if (f.skips_none && !(value.*f.member)) return;
    }
    w.key(f.name);
    Codec<M>::write(w, value.*f.member);
  }

  template <class F>
  static ReadStatus read_member(const Value& v, T& out, const F& f, const Origin& o) {
    return Codec<typename F::Type>::read(v, out.*f.member, o);
  }

  // What an absent field becomes; an error names it when it may not be absent.
  template <class F>
  static bool fill_absent(T& out, const F& f) {
    using M = typename F::Type;
    if (f.is_defaulted) {
      out.*f.member = M{};
      return true;
    }
    if constexpr (is_optional<M>::value) {
      out.*f.member = std::nullopt;
      return true;
    }
    return false;
  }

  static ReadStatus read_object(const Value& v, T& out, const Origin& o) {
    std::array<bool, n> seen{};
    const auto& members = v.members();
    for (std::size_t at = 0; at < members.size(); ++at) {
      const Member& m = members[at];
      std::optional<ReadError> error;
      bool matched = false;
      for_each_field([&](std::size_t i, const auto& f) {
        if (matched || !f.reads_key(m.key)) return;
        matched = true;
        if (seen[i]) {
          error = duplicate_field(f.name, m, o);
          return;
        }
        seen[i] = true;
        if (auto st = read_member(m.value, out, f, o); !st) error = std::move(st).error();
      });
      if (error) return base::fail(std::move(*error));
      if (!matched && decl.keys_once) {
        for (std::size_t before = 0; before < at; ++before) {
          if (members[before].key == m.key) return base::fail(duplicate_field(m.key, m, o));
        }
      }
    }
    std::optional<ReadError> missing;
    for_each_field([&](std::size_t i, const auto& f) {
      if (missing || seen[i]) return;
      if (!f.is_read) {
        out.*f.member = typename std::remove_cvref_t<decltype(f)>::Type{};
        return;
      }
      if (!fill_absent(out, f)) missing = missing_field(f.name, v, o);
    });
    if (missing) return base::fail(std::move(*missing));
    return {};
  }

  static ReadStatus read_array(const Value& v, T& out, const Origin& o) {
    const auto& items = v.items();
    std::optional<ReadError> error;
    bool ended = false;
    std::size_t place = 0;
    for_each_field([&](std::size_t, const auto& f) {
      if (error) return;
      if (!f.is_read) {
        out.*f.member = typename std::remove_cvref_t<decltype(f)>::Type{};
        return;
      }
      const std::size_t i = place++;
      if (!ended && i < items.size()) {
        if (auto st = read_member(items[i], out, f, o); !st) error = std::move(st).error();
        return;
      }
      ended = true;
      if (!fill_absent_in_array(out, f)) error = invalid_length(i, expected_shape(), v, o);
    });
    if (error) return base::fail(std::move(*error));
    return check_no_more(v, n_read, o);
  }

  // In the array form only fields declared defaulted may be left off.
  template <class F>
  static bool fill_absent_in_array(T& out, const F& f) {
    if (!f.is_defaulted) return false;
    out.*f.member = typename F::Type{};
    return true;
  }

  template <class Fn>
  static void for_each_field(Fn&& fn) {
    for_each_field_impl(fn, std::make_index_sequence<n>{});
  }
  template <class Fn, std::size_t... I>
  static void for_each_field_impl(Fn& fn, std::index_sequence<I...>) {
    (fn(I, std::get<I>(decl.fields)), ...);
  }
};

}  // namespace montaro::json
