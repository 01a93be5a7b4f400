#pragma once
// Opening an address in the desktop's default browser, for the pages that hand one over.

#include <string>

#include "base/error.hpp"

namespace montaro::core {

// Hands `url` to the desktop's opener as one argument (no shell) and waits briefly for its
// verdict; an opener that failed gives `k_browser_not_opened` with its exit code and the address.
base::Status open_in_browser(const std::string& url);

}  // namespace montaro::core
