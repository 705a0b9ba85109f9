# The libraries of the Windows build. Debian packages none of them for mingw-w64, so they come from what
# Debian does package: the header-only fmt and nlohmann/json of the build machine, GoogleTest's sources
# from the googletest package, and libsodium built here from Debian's source package (fetched by
# scripts/bootstrap into DUNEKIT_SODIUM_SOURCE_DIR).

# Only these header folders of the build machine are visible to the cross compiler; /usr/include as a
# whole would offer Linux's C library headers.
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers})
foreach(folder fmt nlohmann)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: run scripts/bootstrap")
  endif()
  file(CREATE_LINK /usr/include/${folder} ${host_headers}/${folder} SYMBOLIC)
endforeach()

add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${host_headers}
  INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${host_headers})

# libsodium: every C source of the library, configured as its own Windows project files configure it.
set(DUNEKIT_SODIUM_SOURCE_DIR ${PROJECT_SOURCE_DIR}/build/windows-deps/libsodium CACHE PATH "Unpacked libsodium source package (scripts/bootstrap fetches it)")
set(sodium ${DUNEKIT_SODIUM_SOURCE_DIR})
if(NOT EXISTS ${sodium}/src/libsodium/include/sodium.h OR NOT EXISTS ${sodium}/builds/msvc/version.h)
  message(FATAL_ERROR "No libsodium source at \"${sodium}\": run scripts/bootstrap")
endif()
file(GLOB_RECURSE sodium_sources CONFIGURE_DEPENDS ${sodium}/src/libsodium/*.c)
# The Windows project files ship a ready version header; it includes its neighbour by a bare name.
file(READ ${sodium}/builds/msvc/version.h sodium_version_header)
string(REPLACE "\"export.h\"" "\"sodium/export.h\"" sodium_version_header "${sodium_version_header}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/sodium-version/sodium/version.h CONTENT "${sodium_version_header}" @ONLY)
add_library(dunekit_sodium_static STATIC ${sodium_sources})
target_compile_definitions(dunekit_sodium_static PUBLIC SODIUM_STATIC PRIVATE NATIVE_LITTLE_ENDIAN)
target_include_directories(dunekit_sodium_static SYSTEM
  PUBLIC ${sodium}/src/libsodium/include ${CMAKE_BINARY_DIR}/sodium-version
  PRIVATE ${sodium}/src/libsodium/include/sodium ${CMAKE_BINARY_DIR}/sodium-version/sodium)
target_compile_options(dunekit_sodium_static PRIVATE -w)  # not our code
target_link_libraries(dunekit_sodium_static PRIVATE advapi32)  # its random source on Windows

if(DUNEKIT_BUILD_TESTS)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

include(${PROJECT_SOURCE_DIR}/cmake/zstd_decoder.cmake)
