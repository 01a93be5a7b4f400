# BLAKE3's official C implementation as Debian ships it inside librust-blake3-dev; compiled here,
# never copied into the repository.
file(GLOB blake3_dirs /usr/share/cargo/registry/blake3-*/c)
list(SORT blake3_dirs COMPARE NATURAL ORDER DESCENDING)
list(GET blake3_dirs 0 BLAKE3_C_DIR)
if(NOT EXISTS "${BLAKE3_C_DIR}/blake3.h")
  message(FATAL_ERROR "BLAKE3 C sources not found; run scripts/install-deps (librust-blake3-dev)")
endif()
add_library(montaro_blake3 STATIC
  ${BLAKE3_C_DIR}/blake3.c
  ${BLAKE3_C_DIR}/blake3_dispatch.c
  ${BLAKE3_C_DIR}/blake3_portable.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  target_sources(montaro_blake3 PRIVATE
    ${BLAKE3_C_DIR}/blake3_sse2_x86-64_unix.S
    ${BLAKE3_C_DIR}/blake3_sse41_x86-64_unix.S
    ${BLAKE3_C_DIR}/blake3_avx2_x86-64_unix.S
    ${BLAKE3_C_DIR}/blake3_avx512_x86-64_unix.S)
else()
  target_compile_definitions(montaro_blake3 PRIVATE BLAKE3_NO_SSE2 BLAKE3_NO_SSE41
    BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()
target_include_directories(montaro_blake3 SYSTEM PUBLIC ${BLAKE3_C_DIR})
set_target_properties(montaro_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
