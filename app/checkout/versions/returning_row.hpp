#pragma once
// The text of a returning record, as the settings row "returning:<workspace>:<project>" keeps
// it ("<digest, lower case>|<version file name>"): the pure reading and writing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace montaro::checkout {

inline constexpr std::string_view k_returning_prefix = "returning:";

struct ReturningRecord {
  std::string digest;     // SHA-256 of the version file as placed, lower-case hex
  std::string file_name;  // the version file's name in the project's shared folder
  bool operator==(const ReturningRecord&) const = default;
};

std::string returning_key(std::int64_t workspace, std::string_view project);
// The workspace (decimal, signed 64-bit) and the project (the rest, unchecked) of such a key;
// none for a key without that form.
std::optional<std::pair<std::int64_t, std::string>> parse_returning_key(std::string_view key);
// The stored value: the digest lower-cased, "|", the file name.
std::string returning_value(std::string_view digest, std::string_view file_name);
// Split at the first "|" (a file name may hold more); a value without one is no record.
std::optional<ReturningRecord> parse_returning(std::string_view value);

}  // namespace montaro::checkout
