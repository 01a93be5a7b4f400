// Notes and cards sit below the review of a clip: this file must not compile.
#include "app/review/review_log.hpp"
