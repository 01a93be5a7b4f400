# Warnings for our own code only; third-party sources get none of these.
add_library(montaro_warnings INTERFACE)
target_compile_options(montaro_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
   -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough>)
if(MONTARO_WERROR)
  target_compile_options(montaro_warnings INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
endif()
if(MONTARO_SANITIZE)
  target_compile_options(montaro_warnings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
  target_link_options(montaro_warnings INTERFACE -fsanitize=address,undefined)
endif()
# GCC 12 reports false array-bounds/restrict/stringop warnings inside libstdc++'s string code at
# -O2, a false new/delete mismatch on Asio's coroutine frames (their own sized operators), and at -O3
# false "may be used uninitialized" on an optional string member of a temporary.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(montaro_warnings INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-Wno-array-bounds -Wno-restrict -Wno-stringop-overflow -Wno-stringop-overread
                              -Wno-mismatched-new-delete -Wno-maybe-uninitialized>)
endif()
