// The stand-in service's reading of a request body: any text gives a JSON object or a 400 in the
// service's error shape. What is taken is nested no deeper than the application's reader allows,
// holds no key twice and no more values than the bound, is what nlohmann's own parser makes of the
// text and reads back the same once written; a JSON object within those bounds is never refused,
// and a refusal names a reason the text really has.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.hpp"
#include "json/parse.hpp"
#include "service/detail/body.hpp"

namespace {

using nlohmann::json;
using montaro::service::detail::k_max_body_values;
using montaro::service::detail::parse_body;

// What the text holds, counted without any bound: values (containers too, as the reader counts
// them) and the deepest nesting; keys given twice show only in the built value, which keeps one.
class Census : public nlohmann::json_sax<json> {
 public:
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    if (values == 0) object = true;
    return open();
  }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  std::size_t values = 0;
  std::size_t deepest = 0;
  bool object = false;  // the text's first value is an object

 private:
  bool value() {
    ++values;
    return true;
  }
  bool open() {
    deepest = std::max(deepest, ++depth_);
    return value();
  }
  bool close() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
};

// The values of a built value, itself included; only called on values within the nesting bound.
std::size_t values_in(const json& value) {
  std::size_t count = 1;
  if (value.is_structured()) {
    for (const json& item : value) count += values_in(item);
  }
  return count;
}

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const auto read = parse_body(body);

  Census census;
  const bool valid = json::sax_parse(body, &census, json::input_format_t::json, /*strict=*/true);
  const bool bounded =
      census.deepest <= montaro::json::k_max_depth && census.values <= k_max_body_values;
  const auto app = montaro::json::parse(body);

  if (read) {
    FUZZ_CHECK(valid && bounded && census.object);
    FUZZ_CHECK(read->is_object());
    FUZZ_CHECK(values_in(*read) == census.values);  // no key was given twice
    FUZZ_CHECK(*read == json::parse(body, nullptr, /*allow_exceptions=*/false));
    // The same nesting limit as the application's reader: what the service takes, the app reads.
    FUZZ_CHECK(app.ok());
    // Written and read again, it is the same value.
    const auto again = parse_body(read->dump());
    FUZZ_CHECK(again && *again == *read);
    return 0;
  }

  const auto& failure = read.error();
  FUZZ_CHECK(failure.status == 400 && failure.code == "bad_request");
  const std::string& message = failure.message;
  if (message == "The request body is not valid JSON.") {
    FUZZ_CHECK(!valid);
  } else if (message == "The request body is nested too deeply.") {
    FUZZ_CHECK(census.deepest > montaro::json::k_max_depth);
    FUZZ_CHECK(!app.ok());
  } else if (message == "The request body holds too many values.") {
    FUZZ_CHECK(census.values > k_max_body_values);
  } else if (message == "The request body must be a JSON object.") {
    FUZZ_CHECK(valid && bounded && !census.object);
  } else {
    FUZZ_CHECK(starts_with(message, "duplicate field `") && message.back() == '`');
    if (valid && bounded) {
      const json built = json::parse(body, nullptr, /*allow_exceptions=*/false);
      FUZZ_CHECK(values_in(built) < census.values);
    }
  }
  // A JSON object within the bounds is refused only for a key given twice.
  if (valid && bounded && census.object) FUZZ_CHECK(starts_with(message, "duplicate field `"));
  return 0;
}
