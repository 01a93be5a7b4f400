/*
 * Turns a `Probe` into JSON text and back, passing a failed read on as the reader's message.
 */
#include "app/media/probe.hpp"

namespace montaro::media {

base::Result<Probe> read_probe(std::string_view text) {
  auto read = json::read_text<Probe>(text);
  if (!read) return base::fail(read.error().text());
  return std::move(*read);
}

std::string probe_json(const Probe& probe) { return json::to_json(probe); }

}  // namespace montaro::media
