# The CLAP plug-in, "KOV GATE.clap": our own entry (src/clap) over the same processor, built from
# the shared-code target like the VST3 and LV2 bundles. On Linux a .clap is one shared object,
# exporting clap_entry alone. The CLAP SDK's headers come from scripts/fetch-clap.sh.
set(KOV_CLAP_INCLUDE_DIR "${CMAKE_SOURCE_DIR}/build/deps/clap/include" CACHE PATH "CLAP SDK headers")
if(NOT EXISTS "${KOV_CLAP_INCLUDE_DIR}/clap/clap.h")
    message(FATAL_ERROR "CLAP headers not found in ${KOV_CLAP_INCLUDE_DIR}: run scripts/setup.sh (or just make)")
endif()
add_library(kov_clap_headers INTERFACE)
target_include_directories(kov_clap_headers SYSTEM INTERFACE "${KOV_CLAP_INCLUDE_DIR}")

set(KOV_CLAP_ID "com.kovaudio.gate")
set(KOV_CLAP_ARTEFACT_DIR "${CMAKE_BINARY_DIR}/KovGate_artefacts/${CMAKE_BUILD_TYPE}/CLAP")
set(KOV_CLAP_BUNDLE "${KOV_CLAP_ARTEFACT_DIR}/KOV GATE.clap")

file(GLOB KOV_CLAP_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/clap/*.cpp")
add_library(KovGate_CLAP MODULE ${KOV_CLAP_SOURCES})
# JUCE's modules compile into the shared code alone; the entry takes their headers and settings.
target_include_directories(KovGate_CLAP PRIVATE $<TARGET_PROPERTY:KovGate,INCLUDE_DIRECTORIES>)
target_compile_definitions(KovGate_CLAP PRIVATE $<TARGET_PROPERTY:KovGate,COMPILE_DEFINITIONS>
    KOV_CLAP_ID="${KOV_CLAP_ID}" KOV_VERSION="${PROJECT_VERSION}")
target_link_libraries(KovGate_CLAP PRIVATE
    KovGate
    kov_clap_headers
    kov_juce_config
    kov_fp_exact
    juce::juce_recommended_warning_flags
    juce::juce_recommended_config_flags)
set_target_properties(KovGate_CLAP PROPERTIES
    OUTPUT_NAME "KOV GATE"
    PREFIX ""
    SUFFIX ".clap"
    LIBRARY_OUTPUT_DIRECTORY "${KOV_CLAP_ARTEFACT_DIR}"
    POSITION_INDEPENDENT_CODE TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN TRUE
    LINK_DEPENDS "${CMAKE_SOURCE_DIR}/src/clap/exports.map")
# clap_entry is all a host may see: JUCE's symbols stay inside, whatever else the process loads.
target_link_options(KovGate_CLAP PRIVATE "-Wl,--version-script=${CMAKE_SOURCE_DIR}/src/clap/exports.map")
if(NOT KOV_SANITIZE)
    target_link_options(KovGate_CLAP PRIVATE "-Wl,--no-undefined")
endif()
kov_sanitize_plugin_module(KovGate_CLAP)
