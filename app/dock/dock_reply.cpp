/*
 * Builds a dock reply from a status, a content type and a body, and adds the same fixed guard
 * headers whatever the status, so refusals carry them as well as the page.
 */
#include "app/dock/dock_reply.hpp"

namespace montaro::dock {

DockReply dock_headers(unsigned status, std::string_view content_type, std::string body) {
  DockReply reply;
  reply.status = status;
  // The order is part of the contract: the tests look headers up by index, with Content-Type at 0
  // and the policy at 4. The policy allows inline script and style because the page has both in
  // its one document.
  reply.headers = {
      {"Content-Type", std::string(content_type)},
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Content-Security-Policy",
       "default-src 'self'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src "
       "'self' data:; frame-ancestors 'none'"},
  };
  reply.body = std::move(body);
  return reply;
}

}  // namespace montaro::dock
