#include "service/detail/body.hpp"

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
    return core::fail(bad_request("The request needs a JSON body."));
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
    return core::fail(bad_request("duplicate field `" + duplicate.key + "`"));
  } catch (const json::exception&) {
    return core::fail(bad_request("The request body is not valid JSON."));
  }
  if (!value.is_object()) return core::fail(bad_request("The request body must be a JSON object."));
  return std::optional<json>(std::move(value));
}

Checked<std::string> text_field(const json& object, std::string_view key, std::size_t max_bytes) {
  auto value = optional_text_field(object, key, max_bytes);
  if (!value) return core::fail(std::move(value).error());
  if (!*value) return core::fail(bad_request("missing field `" + std::string(key) + "`"));
  return std::move(**value);
}

Checked<std::optional<std::string>> optional_text_field(const json& object, std::string_view key,
                                                        std::size_t max_bytes) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) {
    return core::fail(bad_request("invalid type: `" + std::string(key) + "` must be a string"));
  }
  std::string text = found->get<std::string>();
  if (text.size() > max_bytes) {
    return core::fail(bad_request("`" + std::string(key) + "` is too long"));
  }
  return std::optional<std::string>(std::move(text));
}

}  // namespace montaro::service::detail
