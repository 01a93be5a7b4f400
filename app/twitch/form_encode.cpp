/*
 * Writes and reads form bodies on top of percent coding, adding the rule that a space travels as
 * "+". form_encode passes keys and values alike through query_value; form_decode splits at "&" and
 * the first "=" before it decodes, so escaped separators stay data.
 */
#include "app/twitch/form_encode.hpp"

#include "base/percent.hpp"

namespace montaro::twitch {

namespace {

std::optional<std::string> decode_part(std::string_view part) {
  std::string spaced(part);
  // Must come before the percent decoding, or a real plus, sent as "%2B", would turn into a space.
  for (char& c : spaced)
    if (c == '+') c = ' ';
  return base::percent_decode(spaced);
}

}  // namespace

std::string query_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  std::size_t start = 0;
  while (true) {
    std::size_t space = value.find(' ', start);
    // Without a further space the length is huge, and substr stops at the end.
    out += base::percent_encode(value.substr(start, space - start));
    if (space == std::string_view::npos) break;
    out += '+';
    start = space + 1;
  }
  return out;
}

std::string form_encode(const FormPairs& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';  // every encoded pair holds "=", so never empty after one
    out += query_value(key);
    out += '=';
    out += query_value(value);
  }
  return out;
}

std::optional<FormPairs> form_decode(std::string_view body) {
  FormPairs pairs;
  // Otherwise the loop would return one pair of empty texts.
  if (body.empty()) return pairs;
  std::size_t start = 0;
  while (true) {
    std::size_t amp = body.find('&', start);
    std::string_view item = body.substr(start, amp - start);
    std::size_t eq = item.find('=');
    auto key = decode_part(item.substr(0, eq));
    auto value =
        decode_part(eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1));
    if (!key || !value) return std::nullopt;
    pairs.emplace_back(std::move(*key), std::move(*value));
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return pairs;
}

}  // namespace montaro::twitch
