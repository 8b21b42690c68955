# JUCE comes from Debian 13's source package, fetched by scripts/fetch-juce.sh.
set(KOV_JUCE_DIR "${CMAKE_SOURCE_DIR}/build/deps/juce" CACHE PATH "JUCE source tree")
if(NOT EXISTS "${KOV_JUCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "JUCE not found in ${KOV_JUCE_DIR}: run scripts/setup.sh (or just make)")
endif()
add_subdirectory("${KOV_JUCE_DIR}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)

find_package(PkgConfig REQUIRED)
if(KOV_PORTABLE)
    # The files we ship link JPEG in, from the sysroot's position-independent static library:
    # Ubuntu and Arch name the system's one otherwise (libjpeg.so.8). Debian's JUCE links the
    # system's libpng and libjpeg into every target it makes; this swaps the one for the other.
    pkg_check_modules(KOV_SYSLIBS REQUIRED IMPORTED_TARGET zlib libpng)
    set(KOV_STATIC_JPEG "${CMAKE_SYSROOT}/usr/local/lib/libjpeg.a")
    get_target_property(kov_image_libs pkgconfig_JUCE_IMG_LINUX_DEPS INTERFACE_LINK_LIBRARIES)
    list(TRANSFORM kov_image_libs REPLACE ".*/libjpeg\\.so$" "${KOV_STATIC_JPEG}")
    set_target_properties(pkgconfig_JUCE_IMG_LINUX_DEPS PROPERTIES INTERFACE_LINK_LIBRARIES "${kov_image_libs}")
else()
    pkg_check_modules(KOV_SYSLIBS REQUIRED IMPORTED_TARGET zlib libpng libjpeg)
endif()

# Settings every JUCE build of ours shares: Debian stripped the bundled codecs and compression
# code, so we switch them off and link the system libraries instead.
add_library(kov_juce_config INTERFACE)
target_compile_definitions(kov_juce_config INTERFACE
    JUCE_INCLUDE_ZLIB_CODE=0
    JUCE_INCLUDE_PNGLIB_CODE=0
    JUCE_INCLUDE_JPEGLIB_CODE=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_MODAL_LOOPS_PERMITTED=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_ALLOW_STATIC_NULL_VARIABLES=0
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
target_link_libraries(kov_juce_config INTERFACE PkgConfig::KOV_SYSLIBS)
if(KOV_PORTABLE)
    # For what JUCE's own target functions do not make (the playthrough host's library).
    target_link_libraries(kov_juce_config INTERFACE "${KOV_STATIC_JPEG}")
endif()

# The gate must be bit-exact: no fused multiply-add may change a rounding.
add_library(kov_fp_exact INTERFACE)
target_compile_options(kov_fp_exact INTERFACE
    $<$<OR:$<CXX_COMPILER_ID:GNU>,$<CXX_COMPILER_ID:Clang>,$<CXX_COMPILER_ID:AppleClang>>:-ffp-contract=off>)
