# Where the two big dependencies come from. scripts/setup fills the default cache folder;
# a distribution that packages JUCE 8 and ONNX Runtime 1.21 can be used instead by pointing
# HALVANE_JUCE_DIR and HALVANE_ONNXRUNTIME_DIR at it.
if(DEFINED ENV{HALVANE_DEPS})
    set(_halvane_deps "$ENV{HALVANE_DEPS}")
elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(_halvane_deps "$ENV{XDG_CACHE_HOME}/halvane")
else()
    set(_halvane_deps "$ENV{HOME}/.cache/halvane")
endif()

set(HALVANE_JUCE_DIR "${_halvane_deps}/juce" CACHE STRING
    "JUCE 8 source tree to add_subdirectory, or SYSTEM to use an installed JUCE CMake package")
set(HALVANE_ONNXRUNTIME_DIR "${_halvane_deps}/onnxruntime" CACHE PATH
    "ONNX Runtime 1.21 prefix holding include/ (or include/onnxruntime/) and lib/")

if(HALVANE_JUCE_DIR STREQUAL "SYSTEM")
    find_package(JUCE 8 CONFIG REQUIRED)
else()
    if(NOT EXISTS "${HALVANE_JUCE_DIR}/CMakeLists.txt")
        message(FATAL_ERROR "JUCE not found in ${HALVANE_JUCE_DIR}: run scripts/setup first")
    endif()
    add_subdirectory("${HALVANE_JUCE_DIR}" juce EXCLUDE_FROM_ALL)
endif()

# Debian's JUCE uses the system FLAC and Ogg/Vorbis instead of its stripped bundled copies,
# but does not link them itself.
find_package(PkgConfig REQUIRED)
pkg_check_modules(AUDIOCODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)
pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3)
# M4A, AAC and CAF voice memos are decoded by FFmpeg's libraries.
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libavutil)
pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)

# ONNX Runtime: one imported target, whatever its origin.
find_path(HALVANE_ORT_INCLUDE onnxruntime_cxx_api.h
    PATHS "${HALVANE_ONNXRUNTIME_DIR}/include" "${HALVANE_ONNXRUNTIME_DIR}/include/onnxruntime"
    NO_DEFAULT_PATH)
find_library(HALVANE_ORT_LIBRARY NAMES libonnxruntime.so.1.21.0 onnxruntime
    PATHS "${HALVANE_ONNXRUNTIME_DIR}/lib" "${HALVANE_ONNXRUNTIME_DIR}/lib/x86_64-linux-gnu"
    NO_DEFAULT_PATH)
if(NOT HALVANE_ORT_INCLUDE OR NOT HALVANE_ORT_LIBRARY)
    message(FATAL_ERROR "ONNX Runtime not found in ${HALVANE_ONNXRUNTIME_DIR}: run scripts/setup first")
endif()
get_filename_component(HALVANE_ORT_LIBRARY "${HALVANE_ORT_LIBRARY}" REALPATH)
add_library(halvane_onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(halvane_onnxruntime PROPERTIES
    IMPORTED_LOCATION "${HALVANE_ORT_LIBRARY}"
    IMPORTED_SONAME "libonnxruntime.so.1"
    INTERFACE_INCLUDE_DIRECTORIES "${HALVANE_ORT_INCLUDE}")
add_library(halvane::onnxruntime ALIAS halvane_onnxruntime)

# Every binary that loads the runtime finds libonnxruntime.so.1 beside itself.
function(halvane_ship_onnxruntime target)
    set_target_properties(${target} PROPERTIES
        BUILD_WITH_INSTALL_RPATH ON
        INSTALL_RPATH "$ORIGIN")
    # Before linking, not after: JUCE's post-build steps load the fresh plug-in binary
    # (VST3 manifest, LV2 .ttl files), which needs the library already in place.
    add_custom_command(TARGET ${target} PRE_LINK
        COMMAND ${CMAKE_COMMAND} -E make_directory "$<TARGET_FILE_DIR:${target}>"
        COMMAND ${CMAKE_COMMAND} -E copy_if_different "${HALVANE_ORT_LIBRARY}"
                "$<TARGET_FILE_DIR:${target}>/libonnxruntime.so.1"
        VERBATIM)
endfunction()

# Model files are written from source by our tools with Debian's python3-onnx, which lives
# with the system interpreter (a python3 earlier on PATH may lack it).
find_program(HALVANE_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT HALVANE_PYTHON)
    find_program(HALVANE_PYTHON python3 REQUIRED)
endif()

# Warnings for our own code only.
add_library(halvane_warnings INTERFACE)
target_compile_options(halvane_warnings INTERFACE -Wall -Wextra -Wshadow
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual> -Wno-unused-parameter)
