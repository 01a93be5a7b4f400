// The GTK host's custom URI schemes: the app origin serving the embedded page, `thumb` for
// pictures, and `ipc` for the page's commands.

#include <atomic>

#include "json/writer.hpp"
#include "shell/detail/byte_range.hpp"
#include "shell/detail/command_route.hpp"
#include "shell/detail/gtk_shell.hpp"
#include "shell/detail/page_assets.hpp"

namespace montaro::shell::detail {

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Answers a request with a body held in memory. WebKit may read the stream after this returns, so
// nothing handed over may point into the caller's data.
void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type,
            std::string body, const Headers& headers) {
  // The GBytes points into this heap string without copying it, and the free function deletes the
  // string with the last reference. It must not be changed after this, or the pointer and size
  // would no longer hold.
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
      owned);
  auto size = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* fields = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(fields, "Cache-Control", "no-store");
  // Replaced, not appended: a reply may lift the default Cache-Control.
  for (const auto& [name, value] : headers) {
    soup_message_headers_replace(fields, name.c_str(), value.c_str());
  }
  // The response takes over the header object, which is why it is not released with the others
  // below.
  webkit_uri_scheme_response_set_http_headers(response, fields);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The part of the request URI after "scheme://host/", or none when the host is another.
std::optional<std::string> path_below(WebKitURISchemeRequest* request, std::string_view root) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view text = uri ? uri : "";
  if (text.substr(0, root.size()) != root) return std::nullopt;
  text.remove_prefix(root.size());
  // Cut before decoding, so an escaped "%3F" stays part of the path as a question mark and does
  // not begin a query.
  text = text.substr(0, text.find_first_of("?#"));
  char* decoded = g_uri_unescape_string(std::string(text).c_str(), nullptr);
  // A broken escape has no decoded form and counts as no path.
  if (!decoded) return std::nullopt;
  std::string out = decoded;
  g_free(decoded);
  return out;
}

// A missing header and an empty one both give an empty string.
std::string request_header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  return value ? value : "";
}

// Reads the whole body before returning, in pieces of 16384 bytes; a request without a body gives
// an empty string.
std::string read_body(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  std::string body;
  if (!stream) return body;
  char buffer[16384];
  while (true) {
    gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  // The getter handed over a reference of its own, so it is dropped here.
  g_object_unref(stream);
  return body;
}

void serve_app(WebKitURISchemeRequest* request, gpointer shell) {
  auto path = path_below(request, std::string(k_app_origin) + "/");
  if (!path) return finish(request, 404, "text/plain; charset=utf-8", "Not found", {});
  // path_below removed the leading slash together with the origin, so it is put back; the bare
  // origin asks for "/".
  auto reply = page_reply(Host::gtk, "/" + *path, static_cast<GtkShell*>(shell)->media_origin());
  Headers headers;
  if (!reply.content_security_policy.empty()) {
    headers.emplace_back("Content-Security-Policy", reply.content_security_policy);
  }
  finish(request, reply.status, reply.content_type, std::move(reply.body), headers);
}

void serve_scheme(WebKitURISchemeRequest* request, const SchemeHandler& handler,
                  std::string_view root) {
  auto path = path_below(request, root);
  std::optional<SchemeResource> resource;
  // A foreign host, a broken path or an unset handler leaves the resource empty, and scheme_reply
  // builds the answer for that case too.
  if (path && handler) resource = handler(*path);
  auto reply = scheme_reply(resource, request_header(request, "Range"));
  finish(request, reply.status, reply.content_type, std::move(reply.body), reply.headers);
}

void serve_thumb(WebKitURISchemeRequest* request, gpointer shell) {
  serve_scheme(request, static_cast<GtkShell*>(shell)->schemes().thumb, "thumb://localhost/");
}

void serve_ipc(WebKitURISchemeRequest* request, gpointer data) {
  auto& shell = *static_cast<GtkShell*>(data);
  // The page's origin answers the fetch; nothing else may read the reply.
  const Headers cors{{"Access-Control-Allow-Origin", std::string(k_app_origin)}};
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  auto name = path_below(request, "ipc://localhost/");
  // The refusal carries the cross-origin header as well; without it the page's fetch would fail
  // with no status to read.
  if (!name || !method || std::string_view(method) != "POST") {
    return finish(request, 404, "text/plain; charset=utf-8", "Not found", cors);
  }
  auto window = shell.find(webkit_uri_scheme_request_get_web_view(request));
  CommandCall call;
  // A view the shell does not know gives an empty label, and below it does not count as the app's
  // origin.
  call.window_label = window ? window->label() : std::string();
  call.command = *name;
  call.args_json = read_body(request);
  // Judged by the address the view shows at this moment, not by anything the request says of
  // itself.
  call.origin_is_app = window && window->shows_app_origin();

  g_object_ref(request);
  // Takes over the reference added above; the request is released when the last copy of the reply
  // function and of its posted task is gone.
  auto held = std::shared_ptr<WebKitURISchemeRequest>(
      request, [](WebKitURISchemeRequest* r) { g_object_unref(r); });
  // Shared by all copies of the reply function. The exchange lets the first answer through and
  // drops later ones, since a request can be finished only once.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  Reply reply = [tasks = shell.tasks(), held, answered, cors](
                    bool ok, std::string body, std::string code, commands::ReplyBody kind) {
    if (answered->exchange(true)) return;
    Headers headers = cors;
    for (auto& header : command_reply_headers(ok, code, true)) headers.push_back(std::move(header));
    // The response's MIME type alone never reaches the page's headers; the page tells raw bytes
    // from JSON by this header.
    auto type = command_reply_type(ok, kind);
    headers.emplace_back("Content-Type", type);
    // The response is built in the posted task and not in the thread that answers. The task owns
    // its body, type and headers, so nothing of the caller's needs to live on.
    tasks->post([held, ok, body = std::move(body), type = std::move(type),
                 headers = std::move(headers)]() mutable {
      finish(held.get(), ok ? 200 : 400, type, std::move(body), headers);
    });
  };
  route_command(
      std::move(call),
      [&shell](std::string_view label) -> std::shared_ptr<HostWindow> { return shell.find(label); },
      shell.commands(), std::move(reply));
}

}  // namespace

void register_page_schemes(WebKitWebContext* context, GtkShell& shell) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  struct Scheme {
    const char* name;
    WebKitURISchemeRequestCallback serve;
  };
  // Media are not a scheme here: the web view plays no <video> from one (MediaServer).
  for (auto scheme :
       {Scheme{"montaro", serve_app}, Scheme{"thumb", serve_thumb}, Scheme{"ipc", serve_ipc}}) {
    // The shell's address is kept as plain callback data with no clean-up function, so the shell
    // must outlive the requests of this context.
    webkit_web_context_register_uri_scheme(context, scheme.name, scheme.serve, &shell, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.name);
    // The page and its commands have different schemes, so its fetch is cross-origin and needs the
    // scheme to take part in CORS.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.name);
  }
}

}  // namespace montaro::shell::detail
