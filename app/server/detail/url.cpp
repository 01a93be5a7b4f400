/*
 * Reduces an http or https URL to the scheme, host and port that decide where a request goes,
 * using libcurl's URL parser, and compares two URLs by that result. The comparison parses both
 * sides afresh, and each part is fetched through one shared helper. The parser handle and the
 * strings it returns are owned by unique_ptrs, so early returns free them.
 */
#include "app/server/detail/url.hpp"
#include "base/try.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace montaro::server::detail {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return text;
}

base::Result<std::string> url_part(CURLU* url, CURLUPart part, unsigned int flags) {
  char* raw = nullptr;
  CURLUcode rc = curl_url_get(url, part, &raw, flags);
  // Owned before rc is checked, so both exits free it; after a failure raw is still null and the
  // deleter does not run.
  std::unique_ptr<char, TextDeleter> text(raw);
  if (rc != CURLUE_OK) return base::fail(curl_url_strerror(rc));
  return std::string(text.get());
}

}  // namespace

base::Result<Origin> url_origin(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return base::fail("out of memory");
  // No scheme guessing: a text without "http://" or "https://" is no address of the service.
  CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0);
  if (rc != CURLUE_OK) return base::fail(curl_url_strerror(rc));
  Origin origin;
  MONTARO_TRY(auto scheme, url_part(url.get(), CURLUPART_SCHEME, 0));
  origin.scheme = lower(scheme);
  if (origin.scheme != "http" && origin.scheme != "https")
    return base::fail("Unsupported URL scheme");
  MONTARO_TRY(auto host, url_part(url.get(), CURLUPART_HOST, 0));
  origin.host = lower(host);
  // With this flag an https URL that names no port yields "443" and equals one that spells it out.
  MONTARO_TRY(auto port, url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT));
  origin.port = port;
  return origin;
}

bool keeps_authorization(std::string_view from, std::string_view to) {
  auto a = url_origin(from);
  auto b = url_origin(to);
  // A URL that does not parse matches nothing, not even itself.
  return a && b && *a == *b;
}

}  // namespace montaro::server::detail
