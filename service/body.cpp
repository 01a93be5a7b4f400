/*
 * Turns the text of a request into a JSON object and reads typed fields out of it, answering bad
 * input with a 400 whose message names the problem. A body is walked once by a checker that
 * enforces the bounds, and only then parsed into a tree. Handlers call read_body first and pass
 * the object to the field readers. The required text and integer readers build on their optional
 * forms, which treat an absent field and a null alike.
 */
#include "service/detail/body.hpp"

#include <climits>
#include <cstdint>
#include <set>
#include <vector>

#include "base/try.hpp"
#include "json/parse.hpp"

namespace montaro::service::detail {

namespace {

using nlohmann::json;

ApiFailure bad_request(std::string message) { return {400, "bad_request", std::move(message)}; }

// Walks a body without building it: nesting no deeper than the application's reader allows, no key
// twice in one object (nlohmann would keep the last), and a bounded number of values. nlohmann's
// own parser callback can't do this: it rescans the parent after every object it closes, so a
// list of many objects takes quadratic time.
class Checker : public nlohmann::json_sax<json> {
 public:
  // Scalars go through the same counter as containers. Returning false from a callback stops the
  // walk, so a body past a limit isn't read to its end.
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    keys_.emplace_back();
    return open();
  }
  bool key(string_t& key) override {
    // Only the innermost object's keys are compared. In {"a":{"a":1},"a":2} the inner "a" goes
    // into its own set and passes, while the second outer "a" is refused.
    if (keys_.back().insert(key).second) return true;
    failure_ = "duplicate field `" + key + "`";
    return false;
  }
  bool end_object() override {
    // Arrays push no key set, so only the end of an object pops one. That keeps the last set that
    // of the object whose keys come next.
    keys_.pop_back();
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    failure_ = "The request body is not valid JSON.";
    return false;
  }

  const std::string& failure() const { return failure_; }

 private:
  bool value() {
    // Containers count as well as scalars, but keys don't: {"a":[1,2]} counts 4, for the object,
    // the array and two numbers. A body with exactly k_max_body_values passes.
    if (++values_ <= k_max_body_values) return true;
    failure_ = "The request body holds too many values.";
    return false;
  }
  bool open() {
    // Tested before the new container is counted, so k_max_depth containers may be open at once
    // and the next one is refused.
    if (depth_ >= montaro::json::k_max_depth) {
      failure_ = "The request body is nested too deeply.";
      return false;
    }
    ++depth_;
    return value();
  }

  std::size_t depth_ = 0;                    // containers open
  std::vector<std::set<std::string>> keys_;  // the keys of each open object, innermost last
  std::size_t values_ = 0;
  std::string failure_;
};

}  // namespace

Checked<json> parse_body(const std::string& body) {
  Checker checker;
  // Strict parsing also refuses text left over after the first value, such as a second object.
  if (!json::sax_parse(body, &checker, json::input_format_t::json, /*strict=*/true)) {
    const std::string& failure = checker.failure();
    return base::fail(
        bad_request(failure.empty() ? "The request body is not valid JSON." : failure));
  }
  // The tree is built only after the walk has passed, so its depth and number of values are
  // bounded. With exceptions off, a failed parse gives a discarded value, tested next.
  json value = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return base::fail(bad_request("The request body is not valid JSON."));
  if (!value.is_object()) return base::fail(bad_request("The request body must be a JSON object."));
  return value;
}

// An empty result comes back only when `optional` is set and the body is empty, so callers that
// leave it unset may dereference a successful answer.
Checked<std::optional<json>> read_body(const Request& request, bool optional) {
  if (request.body.empty()) {
    if (optional) return std::optional<json>();
    return base::fail(bad_request("The request needs a JSON body."));
  }
  // When read_ahead is set it is used in place of parsing the text here.
  MONTARO_TRY(json read, request.read_ahead ? *request.read_ahead : parse_body(request.body));
  return std::optional<json>(std::move(read));
}

Checked<std::string> text_field(const json& object, std::string_view key, std::size_t max_bytes) {
  MONTARO_TRY(auto value, optional_text_field(object, key, max_bytes));
  if (!value) return base::fail(bad_request("missing field `" + std::string(key) + "`"));
  return std::move(*value);
}

// An empty string counts as present; only an absent field or null gives no value.
Checked<std::optional<std::string>> optional_text_field(const json& object, std::string_view key,
                                                        std::size_t max_bytes) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) {
    return base::fail(bad_request("invalid type: `" + std::string(key) + "` must be a string"));
  }
  std::string text = found->get<std::string>();
  // The limit is in bytes, not characters: "é" in UTF-8 takes two of them.
  if (text.size() > max_bytes) {
    return base::fail(bad_request("`" + std::string(key) + "` is too long"));
  }
  return std::optional<std::string>(std::move(text));
}

}  // namespace montaro::service::detail

namespace montaro::service::detail {

Checked<std::optional<std::int64_t>> optional_int_field(const json& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<std::int64_t>();
  // nlohmann keeps non-negative integers as unsigned, so one above INT64_MAX would turn negative
  // in the signed read below: 9223372036854775808 would become the lowest int64. A number written
  // 1.0 is a float and is refused too.
  if (!found->is_number_integer() ||
      (found->is_number_unsigned() &&
       found->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
    return base::fail(bad_request("invalid type: `" + std::string(key) + "` must be an integer"));
  }
  return std::optional<std::int64_t>(found->get<std::int64_t>());
}

Checked<std::int64_t> int_field(const json& object, std::string_view key) {
  MONTARO_TRY(auto value, optional_int_field(object, key));
  if (!value) return base::fail(bad_request("missing field `" + std::string(key) + "`"));
  return *value;
}

Checked<std::uint32_t> bits_field(const json& object, std::string_view key) {
  MONTARO_TRY(auto value, int_field(object, key));
  // Checked before narrowing, since the cast would wrap: 4294967296 would become 0.
  if (value < 0 || value > static_cast<std::int64_t>(UINT32_MAX)) {
    return base::fail(
        bad_request("invalid value: `" + std::string(key) + "` must be 0 to 4294967295"));
  }
  return static_cast<std::uint32_t>(value);
}

// Unlike the text and integer readers, a null here is a wrong type, not a missing field.
Checked<bool> bool_field(const json& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end())
    return base::fail(bad_request("missing field `" + std::string(key) + "`"));
  if (!found->is_boolean()) {
    return base::fail(
        bad_request("invalid type: `" + std::string(key) + "` must be true or false"));
  }
  return found->get<bool>();
}

// max_bytes bounds each text by itself, not their sum. An empty list is accepted, and one bad item
// refuses the whole list.
Checked<std::vector<std::string>> text_list_field(const json& object, std::string_view key,
                                                  std::size_t max_bytes) {
  auto found = object.find(key);
  if (found == object.end())
    return base::fail(bad_request("missing field `" + std::string(key) + "`"));
  const std::string message = "invalid type: `" + std::string(key) + "` must be a list of texts";
  if (!found->is_array()) return base::fail(bad_request(message));
  std::vector<std::string> out;
  for (const json& item : *found) {
    if (!item.is_string()) return base::fail(bad_request(message));
    if (item.get_ref<const std::string&>().size() > max_bytes) {
      return base::fail(bad_request("`" + std::string(key) + "` holds a text that is too long"));
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace montaro::service::detail
