#pragma once
// The XML texts inside a .drp file, as far as Montaro reads them: the texts of elements found by
// their exact tags, and character references. No XML parser: everything outside those elements
// has to come back byte for byte.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace montaro::resolve {

// The texts between each "<name>" and the next "</name>" after it, as views into `text`. Tags with
// attributes or spaces aren't seen; an opening tag without a closing one ends the search.
std::vector<std::string_view> element_texts(std::string_view text, std::string_view name);

// The text with its references replaced ("&lt;", "&gt;", "&quot;", "&apos;", "&amp;", "&#65;",
// "&#x41;"), or none when any "&" doesn't start one of them.
std::optional<std::string> xml_unescape(std::string_view text);

// "&", "<" and ">" as references; quotes stay.
std::string xml_escape(std::string_view text);

}  // namespace montaro::resolve
