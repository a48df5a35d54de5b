# Every library the engine links, found once. Later parts link the
# interface targets below instead of finding libraries again.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost 1.81 REQUIRED CONFIG)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED CONFIG)
find_package(fmt 9 REQUIRED CONFIG)
find_package(spdlog 1.10 REQUIRED CONFIG)

pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(WEBRTC_AP REQUIRED IMPORTED_TARGET webrtc-audio-processing)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
find_package(sdbus-c++ REQUIRED CONFIG)
# X11 desktop layer.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-xinput xcb-xtest xcb-shape xcb-randr xcb-xfixes xcb-xkb xkbcommon-x11)
# Wayland clients (the clipboard's data-control connection); protocol tables
# are generated from the project's own protocol files. The server library is
# for test compositors only.
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon)
pkg_check_modules(WAYLAND_CURSOR REQUIRED IMPORTED_TARGET wayland-cursor)
# OpenType layout tables of the embedded fonts (the text system's font features).
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
if(TAVRIN_TESTS)
  pkg_check_modules(WAYLAND_SERVER REQUIRED IMPORTED_TARGET wayland-server)
endif()

if(TAVRIN_TESTS)
  find_package(GTest REQUIRED CONFIG)
endif()
if(TAVRIN_BENCHMARKS)
  find_package(benchmark REQUIRED CONFIG)
endif()

# The support layer: logging, time, channels, threads, Unicode.
add_library(tavrin_deps_support INTERFACE)
target_link_libraries(tavrin_deps_support INTERFACE
  Threads::Threads fmt::fmt spdlog::spdlog PkgConfig::ICU nlohmann_json::nlohmann_json)
target_compile_definitions(tavrin_deps_support INTERFACE SPDLOG_FMT_EXTERNAL)

# Everything the engine libraries use.
add_library(tavrin_deps_engine INTERFACE)
target_link_libraries(tavrin_deps_engine INTERFACE
  tavrin_deps_support
  Boost::headers OpenSSL::SSL OpenSSL::Crypto
  PkgConfig::SQLITE3 PkgConfig::SODIUM PkgConfig::PCRE2
  PkgConfig::ALSA PkgConfig::SNDFILE PkgConfig::WEBRTC_AP
  PkgConfig::LIBSECRET PkgConfig::LIBPNG SDBusCpp::sdbus-c++ PkgConfig::XCB PkgConfig::WAYLAND_CLIENT)
target_compile_definitions(tavrin_deps_engine INTERFACE
  PCRE2_CODE_UNIT_WIDTH=8 BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW)

# The interface platform: Qt 6 (no stock widgets in the user interface).
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Svg DBus)
add_library(tavrin_deps_qt INTERFACE)
target_link_libraries(tavrin_deps_qt INTERFACE Qt6::Core Qt6::Gui Qt6::Svg Qt6::DBus)
target_compile_definitions(tavrin_deps_qt INTERFACE QT_NO_KEYWORDS)
