/*
 * Turns a preferences bundle into JSON text and back through its record.
 */
#include "app/prefs/prefs_bundle.hpp"

namespace montaro::prefs {

std::string write_prefs_bundle(const PrefsBundle& bundle) { return json::to_json(bundle); }

base::Result<PrefsBundle> parse_prefs_bundle(std::string_view text) {
  // Checked before reading, so text over the limit never reaches the JSON reader.
  if (text.size() > k_max_bundle_bytes) return base::fail("the bundle is over the size limit");
  auto read = json::read_text<PrefsBundle>(text);
  if (!read) return base::fail(read.error().text());
  return std::move(read).value();
}

}  // namespace montaro::prefs
