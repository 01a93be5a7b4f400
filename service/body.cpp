#include "service/detail/body.hpp"

#include <climits>
#include <cstdint>
#include <set>
#include <vector>

namespace montaro::service::detail {

namespace {

using nlohmann::json;

struct DuplicateKey {
  std::string key;
};

ApiFailure bad_request(std::string message) { return {400, "bad_request", std::move(message)}; }

}  // namespace

Checked<std::optional<json>> read_body(const std::string& body, bool optional) {
  if (body.empty()) {
    if (optional) return std::optional<json>();
    return base::fail(bad_request("The request needs a JSON body."));
  }
  // nlohmann keeps the last of two equal keys; a record must not carry a key twice.
  std::vector<std::set<std::string>> open_objects;
  auto check_keys = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.back().insert(parsed.get<std::string>()).second) {
          throw DuplicateKey{parsed.get<std::string>()};
        }
        break;
      default:
        break;
    }
    return true;
  };
  json value;
  try {
    value = json::parse(body, check_keys);
  } catch (const DuplicateKey& duplicate) {
    return base::fail(bad_request("duplicate field `" + duplicate.key + "`"));
  } catch (const json::exception&) {
    return base::fail(bad_request("The request body is not valid JSON."));
  }
  if (!value.is_object()) return base::fail(bad_request("The request body must be a JSON object."));
  return std::optional<json>(std::move(value));
}

Checked<std::string> text_field(const json& object, std::string_view key, std::size_t max_bytes) {
  auto value = optional_text_field(object, key, max_bytes);
  if (!value) return base::fail(std::move(value).error());
  if (!*value) return base::fail(bad_request("missing field `" + std::string(key) + "`"));
  return std::move(**value);
}

Checked<std::optional<std::string>> optional_text_field(const json& object, std::string_view key,
                                                        std::size_t max_bytes) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) {
    return base::fail(bad_request("invalid type: `" + std::string(key) + "` must be a string"));
  }
  std::string text = found->get<std::string>();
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
  if (!found->is_number_integer() ||
      (found->is_number_unsigned() &&
       found->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
    return base::fail(bad_request("invalid type: `" + std::string(key) + "` must be an integer"));
  }
  return std::optional<std::int64_t>(found->get<std::int64_t>());
}

Checked<std::int64_t> int_field(const json& object, std::string_view key) {
  auto value = optional_int_field(object, key);
  if (!value) return base::fail(std::move(value).error());
  if (!*value) return base::fail(bad_request("missing field `" + std::string(key) + "`"));
  return **value;
}

Checked<std::uint32_t> bits_field(const json& object, std::string_view key) {
  auto value = int_field(object, key);
  if (!value) return base::fail(std::move(value).error());
  if (*value < 0 || *value > static_cast<std::int64_t>(UINT32_MAX)) {
    return base::fail(
        bad_request("invalid value: `" + std::string(key) + "` must be 0 to 4294967295"));
  }
  return static_cast<std::uint32_t>(*value);
}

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
