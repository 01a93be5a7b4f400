#pragma once
// A named fault point of write_prefs_file, for tests: the bytes a written file read back as,
// changed before they are compared with what was written. It belongs to the thread that set it,
// so it never reaches another test's writes.

#include <functional>
#include <string>
#include <string_view>

namespace montaro::prefs {

// Called with the file's name and what its read-back gave.
using ReadBackFault = std::function<void(std::string_view name, std::string& read_back)>;

// Replaces the calling thread's fault; an empty function clears it.
void set_read_back_fault(ReadBackFault fault);

}  // namespace montaro::prefs
