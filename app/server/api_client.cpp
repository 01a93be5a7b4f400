/*
 * Builds sessions and requests, and turns replies outside 2xx into errors. A session's base loses
 * its trailing slashes here, so `make_request` can join it to a path by plain concatenation. The
 * `api_send` templates pass a refused reply to `error_from_reply`, which trusts the service's own
 * code when `read_api_error` can read the body and falls back on the status otherwise.
 * `notify_after` runs last and reaches subscribers through the session's `app`.
 */
#include <string>

#include "app/server/api.hpp"
#include "app/server/calls.hpp"
#include "app/server/detail/status_text.hpp"
#include "app/server/request_error.hpp"
#include "app/server/session_services.hpp"
#include "base/percent.hpp"

namespace montaro::server {

namespace {

// A base of nothing but slashes ends as an empty string, where `ends_with` turns false and stops
// the loop.
std::string without_trailing_slashes(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

}  // namespace

ApiClient new_api_client(std::string_view base, std::optional<std::string> token) {
  return ApiClient{without_trailing_slashes(base), std::move(token), build_http_client(), nullptr};
}

ApiClient new_api_client(std::shared_ptr<SessionServices> app, std::string_view base,
                         std::optional<std::string> token) {
  // Copied out while `app` is still held, because the return statement moves it into the session.
  // `app` must not be null.
  auto http = app->http;
  return ApiClient{without_trailing_slashes(base), std::move(token), std::move(http),
                   std::move(app)};
}

std::string service_base_url(const std::optional<std::string>& profile,
                             const std::optional<std::string>& stored_url) {
  // Both must be present: a stored address without a profile is ignored.
  if (profile && stored_url) return *stored_url;
  return std::string(k_builtin_service_url);
}

ApiClient session_client(const std::optional<std::string>& profile,
                         const std::optional<std::string>& stored_url,
                         std::optional<std::string> session_token) {
  return new_api_client(service_base_url(profile, stored_url), std::move(session_token));
}

std::string path_segment(std::string_view text, std::string_view keep) {
  return base::percent_encode(text, keep);
}

base::Result<std::string> id_path_segment(std::string_view id) {
  // Percent-encoding leaves dots as they are, so "." and ".." would act as steps in the path, and
  // an empty id would leave its segment blank.
  if (id.empty() || id == "." || id == "..") {
    return base::fail("the id \"" + std::string(id) + "\" can't name anything on the server");
  }
  // Keeps the colon readable: "note:1" stays as it is, while "a/b" becomes "a%2Fb".
  return path_segment(id, ":");
}

base::Result<ApiError> read_api_error(const HttpReply& reply) {
  // A body that was cut off is not parsed, even if its beginning looks usable.
  if (reply.body_error) return base::fail(*reply.body_error);
  auto decoded = json::read_text<ApiError>(reply.body);
  if (!decoded) return base::fail(decoded.error().text());
  return std::move(decoded).value();
}

base::Error error_from_reply(const HttpReply& reply) {
  auto api_error = read_api_error(reply);
  if (!api_error) {
    std::error_code code;
    if (reply.status == 404) code = RequestError::no_endpoint;
    // Other statuses, such as 405, leave `code` empty, so callers get the text alone.
    if (reply.status >= 500 && reply.status <= 599) code = RequestError::server_error;
    return base::Error("The server answered " + std::to_string(reply.status) + " " +
                           std::string(detail::reason_phrase(reply.status)) + ".",
                       code);
  }
  if (api_error->code == "totp_required") return totp_required_error();
  if (api_error->code == "signed_out") return signed_out_error();
  if (api_error->code == "totp_setup") return base::Error("totp_setup", RequestError::totp_setup);
  // Distinct from `no_endpoint` above: here the service itself answered that the thing is missing.
  if (api_error->code == "not_found") {
    return base::Error(std::move(api_error->message), RequestError::not_found);
  }
  if (api_error->code == "code_wrong" || api_error->code == "code_expired" ||
      api_error->code == "code_invalid") {
    return base::Error(std::move(api_error->message), RequestError::code_wrong);
  }
  if (api_error->code == "too_many_attempts") {
    return base::Error(std::move(api_error->message), RequestError::too_many_tries);
  }
  if (api_error->code == "lock_held") {
    return base::Error(std::move(api_error->message), RequestError::held_by_other);
  }
  // An unknown code keeps the service's message but gets no `RequestError`, even on a 503.
  return base::Error(std::move(api_error->message));
}

base::Error decode_error(const std::string& url, const json::ReadError& cause) {
  return base::Error("error decoding response body for url (" + url + ")", RequestError::bad_reply)
      .caused_by(cause.text());
}

void notify_after(const ApiClient& client, Method method) {
  if (method != Method::get && client.app) client.app->writes.notify();
}

namespace detail {

HttpRequest make_request(const ApiClient& client, Method method, std::string_view path,
                         std::optional<std::string> json_body) {
  HttpRequest request;
  request.method = method;
  request.url = client.base_url + std::string(path);
  request.bearer_token = client.token;
  request.json_body = std::move(json_body);
  return request;
}

}  // namespace detail

}  // namespace montaro::server
