#pragma once
// Base32 text of bytes (RFC 4648 alphabet, upper case, no padding), one encoder everywhere.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace montaro::base {

// Five bits a character; the spare low bits of the last character are zero. With `group` > 0,
// `separator` goes between each run of `group` characters ("ABCD-EFGH-IJ").
std::string base32_encode(std::span<const std::uint8_t> bytes, std::size_t group = 0,
                          char separator = '-');

}  // namespace montaro::base
