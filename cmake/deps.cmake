# Every library comes from Debian's packages (scripts/install-deps).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(GTest REQUIRED)
pkg_check_modules(icu REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(sodium REQUIRED IMPORTED_TARGET libsodium)
if(MONTARO_BENCH)
  find_package(benchmark REQUIRED)
endif()
# The service session's HTTP client, and the Beast server that stands in for the service in tests.
pkg_check_modules(curl REQUIRED IMPORTED_TARGET libcurl)
find_package(Boost 1.74 REQUIRED)
find_package(OpenSSL REQUIRED)
