#pragma once
// A document's body as a PC without the workspace key, or the service itself, could store it:
// plain text that no key sealed.

#include <string>

#include "json/records.hpp"

namespace montaro::test {

struct PlainDoc {
  std::string body;
  std::string scope;
};
constexpr auto json_record(const PlainDoc*) {
  return json::record<PlainDoc>("PlainDoc", json::field("body", &PlainDoc::body),
                                json::field("scope", &PlainDoc::scope));
}

}  // namespace montaro::test
