# Every library comes from Debian's packages (scripts/install-deps).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(GTest REQUIRED)
pkg_check_modules(icu REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(sodium REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(libarchive REQUIRED IMPORTED_TARGET libarchive)
if(MONTARO_BENCH)
  find_package(benchmark REQUIRED)
endif()
# HTTP client to the service; Beast/Asio for servers and the runtime; SQLite; OpenSSL hashes;
# the Secret Service for the protection key; spdlog for the logs.
pkg_check_modules(curl REQUIRED IMPORTED_TARGET libcurl)
find_package(Boost 1.74 REQUIRED)
find_package(OpenSSL REQUIRED)
pkg_check_modules(sqlite3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(zstd REQUIRED IMPORTED_TARGET libzstd)
# .drp project files are zip archives.
pkg_check_modules(libzip REQUIRED IMPORTED_TARGET libzip)
# Tests make deflate streams of their own, which libzip has no way to take as they are.
pkg_check_modules(zlib REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(libsecret REQUIRED IMPORTED_TARGET libsecret-1)
# QR codes of two-factor set-ups.
pkg_check_modules(qrencode REQUIRED IMPORTED_TARGET libqrencode)
find_package(spdlog REQUIRED)
# Thumbnails of shared files: video frames through FFmpeg's libraries, pictures and the PNG
# encoder through GdkPixbuf.
pkg_check_modules(av_thumbnails REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libavutil)
pkg_check_modules(gdk_pixbuf REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
# Opening a shared file in the desktop's default app for its kind.
pkg_check_modules(gio REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
# Boost 1.74's Asio looks for clang's old coroutines TS header only; clang 14 and later have C++20
# coroutines with libstdc++'s <coroutine>, which Asio already finds.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_definitions(Boost::headers INTERFACE BOOST_ASIO_HAS_CO_AWAIT=1)
endif()
