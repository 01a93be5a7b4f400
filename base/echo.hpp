#pragma once
// How much of a text from outside a reply may quote: a reply names what it refused, but never
// sends a megabyte of it back.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace montaro::base {

// Bytes of an outside text a reply quotes before it stops with "…".
inline constexpr std::size_t k_echo_bytes = 120;
// No error reply is longer, whatever its handler quoted in changed form.
inline constexpr std::size_t k_reply_bytes = 1024;

// The text whole when it is short, else its first bytes, never cut inside a UTF-8 sequence,
// followed by "…".
std::string echo_prefix(std::string_view text);

// The reply with every long outside text in it shortened to its prefix, then cut at
// k_reply_bytes (again at a sequence's start) for texts it holds in another form.
std::string cap_echoes(std::string reply, const std::vector<std::string_view>& inputs);

}  // namespace montaro::base
