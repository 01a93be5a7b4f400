#pragma once
// Copying the rest of one open file onto another.

namespace montaro::base {

// Everything from where `from` stands onto `to`, in the kernel where it can, else read and
// written; 0, or the errno of the step that failed.
int copy_contents(int from, int to);

}  // namespace montaro::base
