# libdeflate, built from the source of Debian's package that scripts/setup fetches and unpacks
# into ~/.cache/cobaltkeep/src/libdeflate-<version>: a static library for every build (native,
# 32-bit, Windows, and the fuzzing build with its sanitizers), linked into CRUSH32.dll.
#
# The source is copied into the build tree and cmake/libdeflate-pieces.patch applied to the
# copy; the fetched folder is left as apt gave it. Only the raw deflate compressor and
# decompressor and the CRC-32 are built. On x86 libdeflate picks its PCLMUL, AVX2 and BMI2 code
# at run time, so the 32-bit builds assume no more than i686.
#
# Its compressor's match finder uses SSE2 only where the compiler may assume it, which on i686
# it may not. So the 32-bit x86 builds carry a second copy of the compressor compiled with
# -msse2, its exported names prefixed with crush_sse2_ (by macros, so that the two copies link
# side by side); crush/src/deflate_copy.c gives each copy a table of its functions, and codec.cpp
# chooses the SSE2 copy at run time where the processor has SSE2.

file(GLOB _crush_libdeflate_found LIST_DIRECTORIES true "$ENV{HOME}/.cache/cobaltkeep/src/libdeflate-*")
list(SORT _crush_libdeflate_found COMPARE NATURAL)
list(POP_BACK _crush_libdeflate_found _crush_libdeflate_default)
set(CRUSH_LIBDEFLATE_DIR "${_crush_libdeflate_default}" CACHE PATH
    "libdeflate's unpacked source package (scripts/setup fetches it into ~/.cache/cobaltkeep/src)")
if(NOT EXISTS "${CRUSH_LIBDEFLATE_DIR}/libdeflate.h" OR NOT EXISTS "${CRUSH_LIBDEFLATE_DIR}/lib/deflate_compress.c")
    message(FATAL_ERROR "libdeflate's source is missing (CRUSH_LIBDEFLATE_DIR='${CRUSH_LIBDEFLATE_DIR}'): "
                        "run scripts/setup, which fetches Debian's source package into ~/.cache/cobaltkeep/src, "
                        "or point CRUSH_LIBDEFLATE_DIR at an unpacked libdeflate source")
endif()

set(_crush_libdeflate_patch "${CMAKE_CURRENT_LIST_DIR}/libdeflate-pieces.patch")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_crush_libdeflate_patch}")
set(CRUSH_LIBDEFLATE_PATCHED "${CMAKE_BINARY_DIR}/libdeflate")
# Copied and patched again whenever the source folder or the patch changes.
file(SHA256 "${_crush_libdeflate_patch}" _crush_patch_hash)
set(_crush_stamp "${CRUSH_LIBDEFLATE_DIR} ${_crush_patch_hash}")
set(_crush_stamp_file "${CRUSH_LIBDEFLATE_PATCHED}/.patched")
set(_crush_old_stamp "")
if(EXISTS "${_crush_stamp_file}")
    file(READ "${_crush_stamp_file}" _crush_old_stamp)
endif()
if(NOT _crush_old_stamp STREQUAL _crush_stamp)
    file(REMOVE_RECURSE "${CRUSH_LIBDEFLATE_PATCHED}")
    file(MAKE_DIRECTORY "${CRUSH_LIBDEFLATE_PATCHED}")
    file(COPY "${CRUSH_LIBDEFLATE_DIR}/lib" "${CRUSH_LIBDEFLATE_DIR}/libdeflate.h" "${CRUSH_LIBDEFLATE_DIR}/common_defs.h"
         DESTINATION "${CRUSH_LIBDEFLATE_PATCHED}")
    find_program(CRUSH_PATCH patch REQUIRED)
    execute_process(COMMAND "${CRUSH_PATCH}" -p1 --forward --quiet -i "${_crush_libdeflate_patch}"
                    WORKING_DIRECTORY "${CRUSH_LIBDEFLATE_PATCHED}" RESULT_VARIABLE _crush_patch_rc
                    OUTPUT_VARIABLE _crush_patch_out ERROR_VARIABLE _crush_patch_out)
    if(NOT _crush_patch_rc EQUAL 0)
        message(FATAL_ERROR "cmake/libdeflate-pieces.patch does not apply to ${CRUSH_LIBDEFLATE_DIR}:\n${_crush_patch_out}")
    endif()
    file(WRITE "${_crush_stamp_file}" "${_crush_stamp}")
endif()
# A copy whose stamp is gone is made again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_crush_stamp_file}")

set(CRUSH_LIBDEFLATE_SOURCES
    ${CRUSH_LIBDEFLATE_PATCHED}/lib/deflate_compress.c
    ${CRUSH_LIBDEFLATE_PATCHED}/lib/deflate_decompress.c
    ${CRUSH_LIBDEFLATE_PATCHED}/lib/crc32.c
    ${CRUSH_LIBDEFLATE_PATCHED}/lib/utils.c
    ${CRUSH_LIBDEFLATE_PATCHED}/lib/x86/cpu_features.c
    ${CRUSH_LIBDEFLATE_PATCHED}/lib/arm/cpu_features.c)

set(_crush_deflate_copy "${CMAKE_CURRENT_LIST_DIR}/../crush/src/deflate_copy.c")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$" AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CRUSH_DEFLATE_SSE2_COPY ON)
else()
    set(CRUSH_DEFLATE_SSE2_COPY OFF)
endif()
# Every name deflate_compress.c defines outside itself.
set(_crush_compressor_exports libdeflate_alloc_compressor libdeflate_deflate_compress libdeflate_deflate_compress_bound
    libdeflate_deflate_compress_piece libdeflate_free_compressor libdeflate_get_compression_level)

# A static libdeflate named NAME, compiled with the extra OPTIONS (the fuzzing build's sanitizers);
# with the SSE2 copy of the compressor on 32-bit x86.
function(crush_add_libdeflate name)
    add_library(${name} STATIC ${CRUSH_LIBDEFLATE_SOURCES} ${_crush_deflate_copy})
    target_include_directories(${name} PUBLIC ${CRUSH_LIBDEFLATE_PATCHED})
    set_target_properties(${name} PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE ON)
    target_compile_definitions(${name} PRIVATE CRUSH_DEFLATE_COPY=crush_deflate_baseline)
    target_compile_options(${name} PRIVATE ${ARGN})
    if(CRUSH_DEFLATE_SSE2_COPY)
        add_library(${name}_sse2 OBJECT ${CRUSH_LIBDEFLATE_PATCHED}/lib/deflate_compress.c ${_crush_deflate_copy})
        target_include_directories(${name}_sse2 PRIVATE ${CRUSH_LIBDEFLATE_PATCHED})
        set_target_properties(${name}_sse2 PROPERTIES C_STANDARD 99 POSITION_INDEPENDENT_CODE ON)
        set(_renames)
        foreach(_export IN LISTS _crush_compressor_exports)
            list(APPEND _renames ${_export}=crush_sse2_${_export})
        endforeach()
        target_compile_definitions(${name}_sse2 PRIVATE ${_renames} CRUSH_DEFLATE_COPY=crush_deflate_sse2)
        target_compile_options(${name}_sse2 PRIVATE -msse2 ${ARGN})
        target_sources(${name} PRIVATE $<TARGET_OBJECTS:${name}_sse2>)
        target_compile_definitions(${name} PUBLIC CRUSH_DEFLATE_SSE2_COPY=1)
    endif()
endfunction()
