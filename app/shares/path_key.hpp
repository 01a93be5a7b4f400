#pragma once
// How shared folders compare paths: the key that makes two spellings of one place equal.

#include <string>
#include <string_view>

namespace montaro::shares {

// Every "/" made "\", every trailing "\" removed, then full Unicode lower-casing: C:/Media/ and
// c:\media give one key.
std::string path_key(std::string_view path);

}  // namespace montaro::shares
