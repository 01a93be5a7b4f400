/*
 * Shortens outside texts quoted in a reply, then caps the whole reply, moving each cut back to the
 * start of a UTF-8 sequence.
 */
#include "base/echo.hpp"

namespace montaro::base {
namespace {

constexpr std::string_view k_ellipsis = "\xE2\x80\xA6";

// The largest cut at or below `limit` that does not fall on a UTF-8 continuation byte.
std::size_t cut_at(std::string_view text, std::size_t limit) {
  // `text` must be longer than `limit`, as both callers ensure, since the byte at `limit` is read.
  std::size_t at = limit;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

}  // namespace

std::string echo_prefix(std::string_view text) {
  if (text.size() <= k_echo_bytes) return std::string(text);
  return std::string(text.substr(0, cut_at(text, k_echo_bytes))) + std::string(k_ellipsis);
}

std::string cap_echoes(std::string reply, const std::vector<std::string_view>& inputs) {
  for (auto input : inputs) {
    if (input.size() <= k_echo_bytes) continue;
    const std::string shortened = echo_prefix(input);
    // The search resumes after the inserted prefix, so replaced text isn't searched again.
    for (auto at = reply.find(input); at != std::string::npos;
         at = reply.find(input, at + shortened.size())) {
      reply.replace(at, input.size(), shortened);
    }
  }
  if (reply.size() > k_reply_bytes) {
    // The ellipsis comes on top, so a reply may reach 1027 bytes.
    reply.resize(cut_at(reply, k_reply_bytes));
    reply += k_ellipsis;
  }
  return reply;
}

}  // namespace montaro::base
