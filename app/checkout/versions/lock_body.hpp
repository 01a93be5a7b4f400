#pragma once
// The body of a lock document "lock:<project>": who holds a project, since when, and the version
// it refers to. Read from other PCs' documents, so every body reads, however it is made.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/records.hpp"

namespace montaro::checkout {

// The body of a lock document as its holder wrote it.
struct LockBody {
  std::string email;
  std::string device_name;
  std::int64_t since_ms = 0;
  std::optional<std::string> version;    // written as null when none
  std::optional<std::string> returning;  // only while a check-in is on its way
  bool operator==(const LockBody&) const = default;
};
constexpr auto json_record(const LockBody*) {
  return json::record<LockBody>("LockBody", json::field("email", &LockBody::email),
                                json::field("deviceName", &LockBody::device_name),
                                json::field("sinceMs", &LockBody::since_ms),
                                json::field("version", &LockBody::version),
                                json::field("returning", &LockBody::returning).skip_if_none())
      .unique_keys();
}

// A body that doesn't read as one LockBody (an unopened sealed body is empty) still stands for a
// lock: with empty names, time 0 and no version.
LockBody read_lock_body(std::string_view body);

// Compact, keys in the record's order.
std::string write_lock_body(const LockBody& body);

}  // namespace montaro::checkout
