# Sanitizer and fuzzing builds, each in a tree of its own (see the Makefile's sanitize and fuzz
# targets). With the defaults below nothing changes: the release build stays as it is.
set(KOV_SANITIZE "" CACHE STRING "Sanitizers to build every target with, e.g. address,undefined or thread; empty for none")
option(KOV_BUILD_FUZZ "Build the libFuzzer state fuzzer (needs clang)" OFF)
option(KOV_THREADED_TEST_ONLY "Of the tests, build only the threaded real-time test" OFF)

if(KOV_SANITIZE)
    # Directory-wide, so JUCE's modules are instrumented too: ThreadSanitizer misses
    # synchronisation in code it cannot see and reports races that are not there.
    # -O1 -g1: quicker to build than -O2, fast enough for the tests, with file:line in reports.
    add_compile_options(-fsanitize=${KOV_SANITIZE} -fno-omit-frame-pointer -O1 -g1)
    add_link_options(-fsanitize=${KOV_SANITIZE})
    if(KOV_SANITIZE MATCHES "undefined")
        # Undefined behaviour must fail the test that hits it, not just print.
        add_compile_options(-fno-sanitize-recover=undefined)
    endif()
endif()

if(KOV_BUILD_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KOV_BUILD_FUZZ needs clang (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++")
endif()

# Sanitizer runtime defaults (suppressions, leak checking) compiled into a test executable, so
# the binary behaves the same under ctest, under a debugger or run by hand.
function(kov_add_sanitizer_defaults target)
    if(KOV_SANITIZE)
        target_sources(${target} PRIVATE "${CMAKE_SOURCE_DIR}/tests/sanitizers/SanitizerDefaults.cpp")
        target_compile_definitions(${target} PRIVATE KOV_SANITIZER_DIR="${CMAKE_SOURCE_DIR}/tests/sanitizers")
    endif()
endfunction()

# The plug-in module takes the sanitizer runtime from the process that loads it, but JUCE links
# modules with --no-undefined; a later -z undefs lets the runtime's symbols stay open.
function(kov_sanitize_plugin_module target)
    if(KOV_SANITIZE)
        target_link_options(${target} PRIVATE -Wl,-z,undefs)
    endif()
endfunction()

# JUCE's hosting code is not ours and runs none of our code; instrumenting it would only check
# JUCE and cost minutes of every sanitizer build. The bundle it loads is instrumented.
function(kov_leave_uninstrumented target)
    if(KOV_SANITIZE)
        target_compile_options(${target} PRIVATE -fno-sanitize=all)
    endif()
endfunction()
