/*
 * Turns lock bodies to and from JSON; a failed read gives a default LockBody, no error.
 */
#include "app/checkout/versions/lock_body.hpp"

namespace montaro::checkout {

LockBody read_lock_body(std::string_view body) {
  auto read = json::read_text<LockBody>(body);
  return read ? std::move(*read) : LockBody{};
}

std::string write_lock_body(const LockBody& body) { return json::to_json(body); }

}  // namespace montaro::checkout
