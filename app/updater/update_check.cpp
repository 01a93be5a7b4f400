#include "app/updater/update_check.hpp"

#include <string>

#include "app/server/api.hpp"

namespace montaro::updater {

base::Result<std::optional<FoundUpdate>> check_for_update(const UpdaterSettings& settings) {
  server::HttpSettings http;
  http.whole_request_limit = settings.time_limit;
  http.max_body_bytes = settings.max_reply_bytes;
  http.ca_file = settings.ca_file;
  http.https_only = true;
  auto client = server::build_http_client(http);
  server::HttpRequest request;
  request.url = settings.endpoint;
  auto reply = server::http_transfer(*client, request);
  if (!reply) {
    return base::fail("Couldn't reach the update host: " + one_line(reply.error()));
  }
  if (reply->status == 204) return std::optional<FoundUpdate>();
  if (reply->status < 200 || reply->status > 299) {
    return base::fail("The update host answered " + std::to_string(reply->status) + ".");
  }
  if (reply->body_error) {
    return base::fail("Couldn't read the update host's answer: " +
                      one_line(reply->body_error->full_text()));
  }
  return offered_update(reply->body, settings.current_version);
}

}  // namespace montaro::updater
