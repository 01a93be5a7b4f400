#pragma once
// The drive paths a saved config.user.xml names (media and cache folders of the PC that saved
// it), so the page can warn about those this PC lacks.

#include <string>
#include <vector>

#include "app/prefs/prefs_bundle.hpp"

namespace montaro::prefs {

// Paths such as D:\Footage or e:/cache that open an element's text or a quoted attribute of the
// first config.user.xml among the files, each once, in order of first appearance. Empty without
// that file or when its base64 doesn't decode.
std::vector<std::string> saved_prefs_paths(const std::vector<BundleFile>& files);

}  // namespace montaro::prefs
