# The embedded page of the Windows program. A cross build cannot build programs for the build machine
# itself, so the embedder (one source file) is compiled here with the build machine's own compiler and
# libraries (libzstd-dev, libsodium-dev), and Vite builds the page as on Linux.
find_program(DUNEKIT_HOST_CXX NAMES g++ c++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(DUNEKIT_EMBED_COMMAND ${CMAKE_BINARY_DIR}/host-tools/embed)
add_custom_command(
  OUTPUT ${DUNEKIT_EMBED_COMMAND}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host-tools
  COMMAND ${DUNEKIT_HOST_CXX} -std=c++23 -O1 ${PROJECT_SOURCE_DIR}/tools/embed/embed.cpp -o ${DUNEKIT_EMBED_COMMAND}
          -lzstd -lsodium
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/embed/embed.cpp
  COMMENT "Building the page embedder for the build machine"
  VERBATIM)
# ui/ depends on it through this target: a custom command's output is known only in its own folder.
add_custom_target(dunekit_host_embed DEPENDS ${DUNEKIT_EMBED_COMMAND})
set(DUNEKIT_EMBED_DEPENDS dunekit_host_embed)
