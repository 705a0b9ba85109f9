# libzstd's decoder, for compressed and delta updates and the embedded page, on every platform: its C
# sources from Debian's source package (scripts/bootstrap fetches it into DUNEKIT_ZSTD_SOURCE_DIR), decoding
# only and without the decoders of the formats before zstd 0.8 (90 KB that a system's libzstd.a carries;
# no file this program reads is older than it) and without trace hooks (weak symbols the dynamic loader
# would look up in the system's libraries). Without the assembly decoder loop, which mingw-w64 cannot
# build: one C decoder on both platforms. Named as pkg-config would name it.
set(DUNEKIT_ZSTD_SOURCE_DIR ${PROJECT_SOURCE_DIR}/build/windows-deps/libzstd CACHE PATH "Unpacked libzstd source package (scripts/bootstrap fetches it)")
set(zstd ${DUNEKIT_ZSTD_SOURCE_DIR})
if(NOT EXISTS ${zstd}/lib/zstd.h)
  message(FATAL_ERROR "No libzstd source at \"${zstd}\": run scripts/bootstrap")
endif()
file(GLOB zstd_sources CONFIGURE_DEPENDS ${zstd}/lib/common/*.c ${zstd}/lib/decompress/*.c)
add_library(dunekit_zstd_decoder STATIC ${zstd_sources})
target_compile_definitions(dunekit_zstd_decoder PRIVATE ZSTD_DISABLE_ASM ZSTD_LEGACY_SUPPORT=0 ZSTD_TRACE=0)
target_include_directories(dunekit_zstd_decoder SYSTEM PUBLIC ${zstd}/lib)
target_compile_options(dunekit_zstd_decoder PRIVATE -w)  # not our code
add_library(PkgConfig::ZSTD ALIAS dunekit_zstd_decoder)
