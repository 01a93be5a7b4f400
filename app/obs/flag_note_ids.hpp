#pragma once
// The note id chosen for a flag before its note is stored. It is kept on the flag's row, so a
// store whose note_id update was lost is retried under the same id and replaces that note.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace montaro::sqlite {
class Db;
}

namespace montaro::obs {

base::Result<std::optional<std::string>> chosen_flag_note_id(sqlite::Db& db, std::int64_t flag);
base::Status save_chosen_flag_note_id(sqlite::Db& db, std::int64_t flag, std::string_view note_id);

}  // namespace montaro::obs
