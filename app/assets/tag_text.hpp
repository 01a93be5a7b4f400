#pragma once
// Tag texts: the typed text made into a tag, and the automatic tag a file gets from its
// extension.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace montaro::assets {

inline constexpr std::size_t k_max_tag_chars = 40;

// Commas become spaces, runs of white space one space, ends trimmed; none when that leaves
// nothing, more than 40 characters, a control character, or ill-formed UTF-8. Letter case stays as
// typed.
std::optional<std::string> clean_tag(std::string_view text);

// The extension after the last "." (not a leading one) in ASCII lower case, when it is 1 to 10
// ASCII letters or digits; otherwise none. On a path, a dot in a folder name gives none.
std::optional<std::string> auto_tag(std::string_view text);

// The automatic tag, when there is one, first and only once; otherwise the list as it is.
std::vector<std::string> auto_tag_first(const std::optional<std::string>& automatic,
                                        std::vector<std::string> tags);

}  // namespace montaro::assets
