/*
 * Reads a Scope from parsed JSON in either of its two shapes, a tagged object or an array that
 * starts with the tag. The codec picks the shape, read_tag turns the tag into an index, and
 * read_variant turns that index into the matching alternative, whose fields read_fields fills in.
 * The tag table, the variant's alternatives and the json_record overloads have to agree, since the
 * index is all that links a tag to its type.
 */
#include "app/server/scope.hpp"
#include "base/try.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

namespace montaro::server {

// The fields each tagged variant carries besides "kind".
constexpr auto json_record(const Scope::Workspace*) {
  using V = Scope::Workspace;
  return json::variant_record<V>("Scope::Workspace", json::field("workspace", &V::workspace));
}
constexpr auto json_record(const Scope::Library*) {
  using V = Scope::Library;
  return json::variant_record<V>("Scope::Library", json::field("workspace", &V::workspace));
}
constexpr auto json_record(const Scope::Artifacts*) {
  using V = Scope::Artifacts;
  return json::variant_record<V>("Scope::Artifacts", json::field("workspace", &V::workspace));
}
constexpr auto json_record(const Scope::Series*) {
  using V = Scope::Series;
  return json::variant_record<V>("Scope::Series", json::field("workspace", &V::workspace),
                                 json::field("id", &V::id));
}
constexpr auto json_record(const Scope::Project*) {
  using V = Scope::Project;
  return json::variant_record<V>("Scope::Project", json::field("workspace", &V::workspace),
                                 json::field("id", &V::id));
}

}  // namespace montaro::server

namespace montaro::json {
namespace {

using server::Scope;

constexpr std::string_view k_tag_key = "kind";
// Indexed like the alternatives of Scope::value.
constexpr std::array<std::string_view, 6> k_tags = {"all",       "workspace", "library",
                                                    "artifacts", "series",    "project"};

// The result is a position in k_tags and so also an alternative of Scope::value. The comparison is
// exact: "Series" or " all" is an unknown variant, and the error then lists the accepted tags.
ReadResult<std::size_t> read_tag(const Value& tag, const Origin& o) {
  if (!tag.is_string()) return base::fail(invalid_type(tag, "variant identifier", o));
  for (std::size_t i = 0; i < k_tags.size(); ++i) {
    if (k_tags[i] == tag.as_string()) return i;
  }
  const std::vector<std::string_view> names(k_tags.begin(), k_tags.end());
  return base::fail(unknown_variant(tag.as_string(), names, tag, o));
}

std::string elements_in_sequence(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

// The variant's fields, from the tagged object (where "kind" is just one more key) or from the
// values after the tag in the array form.
template <class V>
ReadStatus read_fields(const Value& v, const std::vector<Value>* rest, V& out, const Origin& o) {
  // All has no fields. Its object form ignores other keys, while its array form refuses extra
  // values: ["all",1] is an invalid length 1.
  if constexpr (std::is_same_v<V, Scope::All>) {
    if (rest && !rest->empty()) {
      return base::fail(invalid_length(rest->size(), elements_in_sequence(0), v, o));
    }
    return {};
  } else {
    // A null rest means the object form, where the codec reads the fields straight from the tagged
    // object.
    if (!rest) return Codec<V>::read(v, out, o);
    constexpr std::size_t n = Codec<V>::n;
    // The fields are read before the length is checked, so a bad field is named first.
    Value head = Value::make_array({rest->begin(), rest->begin() + std::min(n, rest->size())});
    // The array built here takes the end of the real one, so that an error about its end has a
    // place in the input.
    head.end = v.end;
    // Too few values fail here: ["series",7] leaves one value for two fields, and the codec
    // reports the invalid length 1.
    if (auto st = Codec<V>::read(head, out, o); !st) return st;
    // Only surplus values are left to refuse: ["workspace",7,8] gives a rest of 2 against n = 1.
    if (rest->size() > n) {
      return base::fail(invalid_length(rest->size(), elements_in_sequence(n), v, o));
    }
    return {};
  }
}

template <std::size_t I = 0>
ReadStatus read_variant(std::size_t index, const Value& v, const std::vector<Value>* rest,
                        Scope& out, const Origin& o) {
  if constexpr (I < std::variant_size_v<decltype(Scope::value)>) {
    if (index != I) return read_variant<I + 1>(index, v, rest, out, o);
    // Replaces what out held before the fields are read, so after a failure out may hold a
    // half-filled alternative.
    auto& alternative = out.value.emplace<I>();
    return read_fields(v, rest, alternative, o);
  } else {
    return {};
  }
}

ReadStatus read_object(const Value& v, Scope& out, const Origin& o) {
  std::optional<std::size_t> index;
  // Goes through all members even once the tag is found, so "kind" may stand anywhere and a second
  // one is refused. The fields wait until the loop is done, which is why a bad tag is reported
  // before a bad field.
  for (const auto& m : v.members()) {
    if (m.key != k_tag_key) continue;
    if (index) return base::fail(duplicate_field(k_tag_key, m, o));
    MONTARO_TRY(auto tag, read_tag(m.value, o));
    index = tag;
  }
  if (!index) return base::fail(missing_field(k_tag_key, v, o));
  return read_variant(*index, v, nullptr, out, o);
}

ReadStatus read_array(const Value& v, Scope& out, const Origin& o) {
  const auto& items = v.items();
  if (items.empty()) return base::fail(missing_field(k_tag_key, v, o));
  MONTARO_TRY(auto tag, read_tag(items.front(), o));
  // The tag is cut off here, so the lengths in later errors count only the values after it.
  const std::vector<Value> rest(items.begin() + 1, items.end());
  return read_variant(tag, v, &rest, out, o);
}

}  // namespace

ReadStatus Codec<Scope>::read(const Value& v, Scope& out, const Origin& o) {
  if (v.is_object()) return read_object(v, out, o);
  if (v.is_array()) return read_array(v, out, o);
  return base::fail(invalid_type(v, expected(), o));
}

}  // namespace montaro::json
