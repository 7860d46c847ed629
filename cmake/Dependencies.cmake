# Every dependency is a Debian 12 package installed by scripts/setup, except DuckDB,
# which scripts/setup unpacks from the npm registry into .deps/duckdb.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Boost 1.81 EXACT REQUIRED)  # header-only use; Boost.URL is compiled from its src.hpp
find_package(OpenSSL 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(simdjson REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
pkg_check_modules(SECP256K1 REQUIRED IMPORTED_TARGET libsecp256k1)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

set(TARNWELL_DUCKDB_DIR ${PROJECT_SOURCE_DIR}/.deps/duckdb)
if(EXISTS ${TARNWELL_DUCKDB_DIR}/libduckdb.so)
  add_library(duckdb SHARED IMPORTED GLOBAL)
  set_target_properties(duckdb PROPERTIES
    IMPORTED_LOCATION ${TARNWELL_DUCKDB_DIR}/libduckdb.so
    IMPORTED_NO_SONAME ON)
  target_include_directories(duckdb SYSTEM INTERFACE ${TARNWELL_DUCKDB_DIR}/include)
else()
  message(FATAL_ERROR "DuckDB missing in ${TARNWELL_DUCKDB_DIR}: run scripts/setup")
endif()
