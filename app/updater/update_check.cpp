/*
 * Asks the update host over HTTPS and turns the answer into an offered update, no update or an
 * error. check_for_update sends its request through ask_update_host, which builds a new client per
 * call, then judges the status before the body and leaves the manifest to offered_update.
 */
#include "app/updater/update_check.hpp"

#include <string>
#include <utility>

#include "app/server/api.hpp"
#include "base/try.hpp"

namespace montaro::updater {

base::Result<server::HttpReply> ask_update_host(const UpdaterSettings& settings,
                                                const std::string& url, std::size_t max_bytes) {
  server::HttpSettings http;
  http.whole_request_limit = settings.time_limit;
  http.max_body_bytes = max_bytes;
  http.ca_file = settings.ca_file;
  http.https_only = true;
  auto client = server::build_http_client(http);
  server::HttpRequest request;
  request.url = url;
  auto reply = server::http_transfer(*client, request);
  if (!reply) {
    return base::fail("Couldn't reach the update host: " + one_line(reply.error()));
  }
  return std::move(*reply);
}

base::Result<std::optional<FoundUpdate>> check_for_update(const UpdaterSettings& settings) {
  MONTARO_TRY(auto reply, ask_update_host(settings, settings.endpoint, settings.max_reply_bytes));
  // Has to come before the range test: 204 lies within 200 to 299, and its empty body would
  // otherwise be read as a manifest.
  if (reply.status == 204) return std::optional<FoundUpdate>();
  if (reply.status < 200 || reply.status > 299) {
    return base::fail("The update host answered " + std::to_string(reply.status) + ".");
  }
  if (reply.body_error) {
    return base::fail("Couldn't read the update host's answer: " +
                      one_line(reply.body_error->full_text()));
  }
  return offered_update(reply.body, settings.current_version);
}

}  // namespace montaro::updater
