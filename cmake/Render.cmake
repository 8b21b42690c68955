# kov-gate-render: the gate for audio files (src/render). It shares the signal path and the plain
# parameter and preset tables with the plug-in, and links no JUCE at all, only libsndfile: no
# window, no X server, nothing a headless machine lacks.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KOV_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
find_package(Threads REQUIRED)

set(KOV_RENDER_PROGRAM_NAME kov-gate-render)
file(GLOB KOV_RENDER_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/render/*.cpp" "${CMAKE_SOURCE_DIR}/src/dsp/*.cpp")
add_executable(KovGate_Render
    ${KOV_RENDER_SOURCES}
    "${CMAKE_SOURCE_DIR}/src/ParameterTable.cpp")
target_include_directories(KovGate_Render PRIVATE "${CMAKE_SOURCE_DIR}/src")
target_compile_definitions(KovGate_Render PRIVATE
    KOV_PROGRAM_NAME="${KOV_RENDER_PROGRAM_NAME}"
    KOV_VERSION="${PROJECT_VERSION}")
# The plug-in's optimisation and warning flags (flags only: no JUCE module comes with them).
target_link_libraries(KovGate_Render PRIVATE
    PkgConfig::KOV_SNDFILE
    Threads::Threads
    kov_fp_exact
    juce::juce_recommended_config_flags
    juce::juce_recommended_warning_flags)
set_target_properties(KovGate_Render PROPERTIES
    OUTPUT_NAME ${KOV_RENDER_PROGRAM_NAME}
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
# In the sanitizer tree the program itself is instrumented, with the tests' runtime defaults.
kov_add_sanitizer_defaults(KovGate_Render)
