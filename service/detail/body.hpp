#pragma once
// Reading request bodies: one JSON object, keys given once, fields of the expected kinds.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/detail/api.hpp"

namespace montaro::service::detail {

// No record comes near this many values (containers count too); it keeps what one body can make
// the service build small.
inline constexpr std::size_t k_max_body_values = 100'000;

// A body's text as one JSON object: keys given once, nested no deeper than the application's reader
// allows, at most `k_max_body_values` values. Safe on any thread.
Checked<nlohmann::json> parse_body(const std::string& body);

// The value, or null.
template <class T>
nlohmann::json or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// The request's body as `parse_body` reads it, or as it was read ahead; an empty body is none when
// `optional`, else refused.
Checked<std::optional<nlohmann::json>> read_body(const Request& request, bool optional = false);

// A text field; `max_bytes` bounds what the store keeps.
Checked<std::string> text_field(const nlohmann::json& object, std::string_view key,
                                std::size_t max_bytes);
// A text field that may be absent or null.
Checked<std::optional<std::string>> optional_text_field(const nlohmann::json& object,
                                                        std::string_view key,
                                                        std::size_t max_bytes);

// Integer fields: JSON integers within the signed 64-bit range; the optional one may be null.
Checked<std::int64_t> int_field(const nlohmann::json& object, std::string_view key);
Checked<std::optional<std::int64_t>> optional_int_field(const nlohmann::json& object,
                                                        std::string_view key);
// Permission bits: an integer from 0 to 4294967295.
Checked<std::uint32_t> bits_field(const nlohmann::json& object, std::string_view key);
Checked<bool> bool_field(const nlohmann::json& object, std::string_view key);
// A required list of texts, each bounded by `max_bytes`.
Checked<std::vector<std::string>> text_list_field(const nlohmann::json& object,
                                                  std::string_view key, std::size_t max_bytes);

}  // namespace montaro::service::detail
