// The review of a clip sits below its marker files: this file must not compile.
#include "app/review/markers/marker_rows.hpp"
