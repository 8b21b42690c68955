# The same commit builds the same bundles from any checkout path, on any day.
#
# Paths: every source and build file lives under the checkout, so mapping its path away leaves
# none in the binaries (__FILE__, and debug information where a tree has it). ccache's
# CCACHE_BASEDIR already hands the compiler relative paths; this holds without ccache too.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=")
endif()

# Time: JUCE compiles __DATE__ and __TIME__ into every binary (juce_core_CompilationTime.cpp),
# and the compiler takes them from SOURCE_DATE_EPOCH: the Makefile sets it to the commit's time,
# and without it the build takes the commit's time itself. The stamp holds the value the last
# build saw; a new one compiles that file again instead of keeping the date of whichever commit
# built it first. The compiler launcher hands the stamp's value to a compiler started without one.
set(KOV_SOURCE_DATE_STAMP "${CMAKE_BINARY_DIR}/source-date-epoch")
add_custom_target(kov_source_date
    COMMAND "${CMAKE_COMMAND}" "-DSTAMP=${KOV_SOURCE_DATE_STAMP}" "-DSOURCE_DIR=${CMAKE_SOURCE_DIR}"
            -P "${CMAKE_SOURCE_DIR}/cmake/SourceDateStamp.cmake"
    BYPRODUCTS "${KOV_SOURCE_DATE_STAMP}"
    VERBATIM)
set(KOV_CCACHE_OR_NOTHING "${CMAKE_CXX_COMPILER_LAUNCHER}")
configure_file("${CMAKE_SOURCE_DIR}/cmake/compile-launcher.sh.in" "${CMAKE_BINARY_DIR}/kov-compile" @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_C_COMPILER_LAUNCHER "${CMAKE_BINARY_DIR}/kov-compile")
set(CMAKE_CXX_COMPILER_LAUNCHER "${CMAKE_BINARY_DIR}/kov-compile")
set_property(SOURCE "${KOV_JUCE_DIR}/modules/juce_core/juce_core_CompilationTime.cpp"
    APPEND PROPERTY OBJECT_DEPENDS "${KOV_SOURCE_DATE_STAMP}")
