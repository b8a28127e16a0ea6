# Every dependency is a Debian package; nothing is vendored.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
find_package(nlohmann_json 3 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(Threads REQUIRED)
# libcurl for its URL parser only: the off-Mac request builders take URLs apart with it.
find_package(CURL REQUIRED)
if(QUORVANE_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QUORVANE_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
# The running application: Qt 6 from Debian (the model uses Core, Network and DBus; the
# executable adds Widgets for QApplication).
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Network DBus Gui Widgets)
if(QUORVANE_TESTS)
  find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
endif()
