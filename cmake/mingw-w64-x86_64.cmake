# Cross-builds Windows x86-64 executables with Debian's mingw-w64 (posix threads, for std::thread).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DUNEKIT_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DUNEKIT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DUNEKIT_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${DUNEKIT_MINGW_TRIPLE}-windres)

# Static executables: no compiler runtime DLLs to ship beside them (or to find under Wine).
# GCC 12 for mingw-w64 emits std::type_info::operator== inline in C++23 code and also ships it in
# libstdc++.a (GCC bug 110572); both definitions are the same function, so the linker may take either.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--allow-multiple-definition")

# Headers and libraries of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${DUNEKIT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The Windows tests run under Wine on the build machine.
find_program(DUNEKIT_WINE_PROGRAM NAMES wine wine64)
if(DUNEKIT_WINE_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DUNEKIT_WINE_PROGRAM})
endif()
