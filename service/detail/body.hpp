#pragma once
// Reading request bodies: one JSON object, keys given once, fields of the expected kinds.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "service/detail/api.hpp"

namespace montaro::service::detail {

// The body as one JSON object; an empty body is none when `optional`, else refused.
Checked<std::optional<nlohmann::json>> read_body(const std::string& body, bool optional = false);

// A text field; `max_bytes` bounds what the store keeps.
Checked<std::string> text_field(const nlohmann::json& object, std::string_view key,
                                std::size_t max_bytes);
// A text field that may be absent or null.
Checked<std::optional<std::string>> optional_text_field(const nlohmann::json& object,
                                                        std::string_view key,
                                                        std::size_t max_bytes);

}  // namespace montaro::service::detail
