// The check-out puts review notes on clips, so the review layers sit below it: this file must not
// compile.
#include "app/checkout/clip_notes.hpp"
