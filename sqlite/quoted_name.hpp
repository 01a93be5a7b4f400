#pragma once
// A name of a table, column, view or trigger as SQL text: between double quotes, each one inside
// doubled. Names read from a file from elsewhere pass through here, so none turns into SQL.

#include <string>
#include <string_view>

namespace montaro::sqlite {

std::string quoted_name(std::string_view name);

}  // namespace montaro::sqlite
