/*
 * Turns an optional resource and a Range header into a complete reply with status, headers and
 * body. scheme_reply has parse_byte_range sort the header into whole, part or unsatisfiable, then
 * reads just those bytes and checks their count. A header that can't be understood counts as none
 * and gets the whole resource. Positions are inclusive at both ends, so a length is last - first +
 * 1.
 */
#include "shell/detail/byte_range.hpp"

#include <charconv>

namespace montaro::shell::detail {

namespace {

// Takes digits only, to the very end: "12x", a sign and a number too large for 64 bits all give
// nullopt.
std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

RangeRequest parse_byte_range(std::string_view header, std::uint64_t size) {
  constexpr std::string_view unit = "bytes=";
  header = trim(header);
  if (header.substr(0, unit.size()) != unit) return {};
  auto spec = trim(header.substr(unit.size()));
  if (spec.find(',') != std::string_view::npos) return {};
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return {};
  auto first_text = trim(spec.substr(0, dash));
  auto last_text = trim(spec.substr(dash + 1));
  RangeRequest unsatisfiable{RangeRequest::Kind::unsatisfiable, {}};
  if (first_text.empty()) {
    // A suffix: the last N bytes.
    auto count = number(last_text);
    if (!count) return {};
    if (*count == 0 || size == 0) return unsatisfiable;
    // With a size of 1000, "-100" gives 900 to 999, and "-5000" is cut to 1000 bytes, giving 0 to
    // 999.
    auto length = std::min(*count, size);
    return {RangeRequest::Kind::part, {size - length, size - 1}};
  }
  auto first = number(first_text);
  if (!first) return {};
  // For an empty resource size - 1 would wrap round. The 0 is never used, since any first position
  // is then refused below.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    auto given = number(last_text);
    // Compared before the end is cut to the size, so "9-5" is ignored while "2000-3000" of 1000
    // bytes goes on to be unsatisfiable.
    if (!given || *given < *first) return {};
    last = std::min(*given, last);
  }
  if (*first >= size) return unsatisfiable;
  return {RangeRequest::Kind::part, {*first, last}};
}

SchemeReply scheme_reply(const std::optional<SchemeResource>& resource,
                         std::string_view range_header) {
  if (!resource) return {404, "text/plain; charset=utf-8", "Not found", {}};
  auto request =
      range_header.empty() ? RangeRequest{} : parse_byte_range(range_header, resource->size);
  SchemeReply reply{200, resource->content_type, {}, {{"Accept-Ranges", "bytes"}}};
  std::uint64_t offset = 0;
  std::uint64_t length = resource->size;
  switch (request.kind) {
    case RangeRequest::Kind::unsatisfiable:
      reply.status = 416;
      reply.content_type = "text/plain; charset=utf-8";
      reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(resource->size));
      return reply;
    case RangeRequest::Kind::part:
      offset = request.range.first;
      length = request.range.last - request.range.first + 1;
      reply.status = 206;
      reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(request.range.first) +
                                                      "-" + std::to_string(request.range.last) +
                                                      "/" + std::to_string(resource->size));
      break;
    case RangeRequest::Kind::whole:
      break;
  }
  auto bytes =
      length == 0 ? base::Result<std::string>(std::string()) : resource->read(offset, length);
  // The headers already promise `length` bytes, so a short read becomes a new 500 reply without
  // them.
  if (!bytes || bytes->size() != length) {
    return {500, "text/plain; charset=utf-8", "The file could not be read", {}};
  }
  // Added only after a good read, so error replies don't carry it.
  if (!resource->cache_control.empty()) reply.headers.emplace_back("Cache-Control", resource->cache_control);
  reply.body = std::move(*bytes);
  return reply;
}

}  // namespace montaro::shell::detail
