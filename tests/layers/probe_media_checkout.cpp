// The media layer stands below the check-out: this file must not compile.
#include "app/checkout/clip_notes.hpp"
