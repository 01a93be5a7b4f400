#pragma once
// The dock page: one HTML document with its style and script inline, loading nothing else, sent
// unchanged. It polls the state and puts every text from the program in as text, never markup.

#include <string_view>

namespace montaro::dock {

std::string_view dock_page();

}  // namespace montaro::dock
