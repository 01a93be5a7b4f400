#pragma once
// Standard Base64 text of bytes (RFC 4648 alphabet with "+", "/" and "=" padding), read only in
// its one canonical form, so two texts never stand for the same bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace montaro::base {

std::string base64_encode(std::span<const std::uint8_t> bytes);
// None unless the text is whole groups of four alphabet characters, with exactly the padding its
// last group needs and the unused bits of that group zero. No white space, no other alphabet.
std::optional<Bytes> base64_decode(std::string_view text);

}  // namespace montaro::base
