/*
 * Pins down how a session with the service is put together and which address and token it carries,
 * using the overloads that take the profile and settings as plain values, so no `AppState` or
 * database is needed. The later tests cover the helpers around a session: encoding of path
 * segments, comparison of origins, status phrases and error codes. No request is sent; the tests
 * compare returned values.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/core/app_services.hpp"
#include "app/server/api.hpp"
#include "app/server/detail/status_text.hpp"
#include "app/server/detail/url.hpp"
#include "app/server/request_error.hpp"

namespace montaro::server {
namespace {

TEST(NewApiClient, RemovesEveryTrailingSlashAndNothingElse) {
  struct Case {
    std::string_view base;
    std::string_view expected;
  };
  for (const Case& c : {Case{"https://api.example.com/", "https://api.example.com"},
                        Case{"https://api.example.com///", "https://api.example.com"},
                        Case{"https://api.example.com", "https://api.example.com"},
                        Case{"http://127.0.0.1:4000/base//", "http://127.0.0.1:4000/base"},
                        Case{" https://x/ ", " https://x/ "}, Case{"/", ""}, Case{"", ""}}) {
    ApiClient client = new_api_client(c.base, std::nullopt);
    EXPECT_EQ(client.base_url, c.expected) << c.base;
    // Paths are appended with their own leading slash, so a slash left on the base would give
    // "//v1/health".
    EXPECT_EQ(client.base_url + "/v1/health", std::string(c.expected) + "/v1/health");
  }
}

TEST(NewApiClient, SessionsOfOneApplicationShareItsClient) {
  auto app = std::make_shared<core::AppServices>();
  ApiClient a = new_api_client(app, "https://a.example/", std::string("t"));
  ApiClient b = new_api_client(app, "https://b.example", std::nullopt);
  ASSERT_NE(a.http, nullptr);
  // Address and token differ between the two sessions, yet both point to the one HTTP client owned
  // by the application's services.
  EXPECT_EQ(a.http, b.http);
  EXPECT_EQ(a.http, app->http);
  EXPECT_EQ(a.app, app);
  EXPECT_EQ(a.base_url, "https://a.example");
  EXPECT_EQ(a.token, std::optional<std::string>("t"));
  EXPECT_EQ(b.token, std::nullopt);
  // Another application, or a bare session, has a client of its own.
  auto other = std::make_shared<core::AppServices>();
  EXPECT_NE(new_api_client(other, "https://a.example", std::nullopt).http, a.http);
  ApiClient bare = new_api_client("https://a.example", std::nullopt);
  EXPECT_NE(bare.http, a.http);
  EXPECT_EQ(bare.app, nullptr);
  // A bare session has an HTTP client but no application behind it, so asking for its services
  // throws and does not return null.
  EXPECT_THROW(core::app_services(bare), std::logic_error);
}

TEST(ServiceBaseUrl, UsesTheStoredAddressOnlyInADevelopmentProfile) {
  const std::string builtin(k_builtin_service_url);
  EXPECT_EQ(service_base_url(std::nullopt, std::nullopt), builtin);
  // The stored address is given but there is no profile, so it is ignored.
  EXPECT_EQ(service_base_url(std::nullopt, std::string("http://127.0.0.1:1")), builtin);
  EXPECT_EQ(service_base_url(std::string("dev"), std::nullopt), builtin);
  // With a profile the stored text comes back unchanged, even when it is no URL at all.
  EXPECT_EQ(service_base_url(std::string("dev"), std::string("not checked here")),
            "not checked here");
  EXPECT_TRUE(builtin.starts_with("https://"));
  // Without a trailing slash the address can be joined directly with paths such as "/v1/health".
  EXPECT_FALSE(builtin.ends_with("/"));
}

TEST(SessionClient, CombinesTheAddressAndTheStoredToken) {
  ApiClient client =
      session_client(std::string("dev"), std::string("http://127.0.0.1:9/"), std::string("tok"));
  EXPECT_EQ(client.base_url, "http://127.0.0.1:9");
  EXPECT_EQ(client.token, std::optional<std::string>("tok"));
  EXPECT_EQ(session_client(std::nullopt, std::nullopt, std::nullopt).token, std::nullopt);
}

TEST(PathSegment, EncodesAllButUnreservedCharacters) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // Encoding works byte by byte, so "é", two bytes in UTF-8, becomes "%C3%A9". A slash becomes
  // "%2F", which keeps a value within one path segment, while ".." stays as it is because dots are
  // unreserved. The last case passes its length of 2, since a view made from the bare literal
  // would end at the NUL.
  for (const Case& c : {Case{"AZaz09-._~", "AZaz09-._~"}, Case{"", ""},
                        Case{"a b/c?d#e%f", "a%20b%2Fc%3Fd%23e%25f"}, Case{"..", ".."},
                        Case{"series:12", "series%3A12"}, Case{"é", "%C3%A9"},
                        Case{"+&=;", "%2B%26%3D%3B"}, Case{std::string_view("\0\x7f", 2), "%00%7F"}}) {
    EXPECT_EQ(path_segment(c.text), c.expected) << c.text;
  }
}

TEST(KeepsAuthorization, OnlyForTheSameSchemeHostAndPort) {
  struct Case {
    std::string_view from;
    std::string_view to;
    bool keeps;
  };
  for (const Case& c : {
           Case{"https://api.example.com/v1/a", "https://api.example.com/v1/b?x=1", true},
           Case{"https://api.example.com/v1/a", "https://API.Example.com/v1/b", true},
           Case{"https://api.example.com/v1/a", "https://api.example.com:443/v1/b", true},
           Case{"http://127.0.0.1:4000/a", "http://127.0.0.1:4000/b", true},
           Case{"https://api.example.com/v1/a", "http://api.example.com/v1/a", false},
           Case{"http://api.example.com/v1/a", "https://api.example.com/v1/a", false},
           Case{"https://api.example.com/v1/a", "https://evil.example.com/v1/a", false},
           Case{"https://api.example.com/v1/a", "https://api.example.com.evil.example/", false},
           Case{"https://api.example.com/v1/a", "https://api.example.com:8443/v1/a", false},
           Case{"http://127.0.0.1:4000/a", "http://127.0.0.1:4001/a", false},
           Case{"http://127.0.0.1:4000/a", "http://localhost:4000/a", false},
           Case{"https://api.example.com/", "ftp://api.example.com/", false},
           Case{"https://api.example.com/", "not a url", false},
       }) {
    EXPECT_EQ(detail::keeps_authorization(c.from, c.to), c.keeps) << c.from << " -> " << c.to;
  }
}

TEST(UrlOrigin, RefusesTextsThatAreNoHttpAddress) {
  // Each text lacks something an origin needs: "api.example.com/v1" and "/v1/health" have no
  // scheme, "ftp" is not an HTTP scheme, and "a b" is no valid host.
  for (std::string_view text : {"not a url", "", "/v1/health", "api.example.com/v1",
                                "ftp://api.example.com/", "http://a b/"}) {
    EXPECT_FALSE(detail::url_origin(text)) << text;
  }
  auto origin = detail::url_origin("HTTPS://Api.Example.com/v1");
  ASSERT_TRUE(origin);
  // Scheme and host come out in lower case and the port is filled in from the scheme, so two
  // origins can be compared field by field.
  EXPECT_EQ(*origin, (detail::Origin{"https", "api.example.com", "443"}));
}

TEST(ReasonPhrase, StandardPhrasesAndTheUnknown) {
  EXPECT_EQ(detail::reason_phrase(404), "Not Found");
  EXPECT_EQ(detail::reason_phrase(401), "Unauthorized");
  EXPECT_EQ(detail::reason_phrase(500), "Internal Server Error");
  EXPECT_EQ(detail::reason_phrase(418), "I'm a teapot");
  // A code without a standard phrase still gives a visible text, so a message built from it has no
  // gap.
  EXPECT_EQ(detail::reason_phrase(599), "<unknown status code>");
  EXPECT_EQ(detail::reason_phrase(0), "<unknown status code>");
}

TEST(RequestError, CodesKeepTheirNamesAndTextsDecideNothing) {
  EXPECT_EQ(base::code_name(make_error_code(RequestError::unreachable)), "service.unreachable");
  EXPECT_EQ(base::code_name(signed_out_error().code()), "service.signed_out");
  EXPECT_EQ(base::code_name(totp_required_error().code()), "service.totp_required");
  // An error made from text alone has no code name, even when the text mentions a 404. Callers
  // have to decide by the code, never by the wording.
  EXPECT_EQ(base::code_name(base::Error("The server answered 404 Not Found.").code()), "");
  base::Error wrapped = signed_out_error();
  // Added context changes the text that is shown but must leave the code, or a signed-out error
  // would no longer be recognised further up.
  wrapped.context("reading the workspaces");
  EXPECT_EQ(wrapped.code(), make_error_code(RequestError::signed_out));
}

}  // namespace
}  // namespace montaro::server
