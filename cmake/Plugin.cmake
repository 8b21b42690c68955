# The plug-in: our sources compile into the shared-code target KovGate, which the VST3 and LV2
# bundles, the standalone program and the unit tests all link, so tests exercise exactly the
# shipped code.
# The LV2 URI is stored in every host session that uses the plug-in: it never changes.
set(KOV_LV2_URI "urn:kovaudio:gate")
# The sanitizer trees run no test of the standalone program: without it they need not compile
# JUCE's device, audio-file and player modules (cmake/Standalone.cmake).
set(KOV_FORMATS VST3 LV2)
if(NOT KOV_SANITIZE)
    list(APPEND KOV_FORMATS Standalone)
endif()
juce_add_plugin(KovGate
    PRODUCT_NAME "KOV GATE"
    COMPANY_NAME "KOV Audio"
    COMPANY_WEBSITE ""
    COMPANY_EMAIL ""
    VERSION ${PROJECT_VERSION}
    PLUGIN_MANUFACTURER_CODE Kovv
    PLUGIN_CODE Kgt1
    FORMATS ${KOV_FORMATS}
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    VST3_CATEGORIES Fx
    BUNDLE_ID com.kovaudio.gate
    LV2URI "${KOV_LV2_URI}"
    COPY_PLUGIN_AFTER_BUILD FALSE)

file(GLOB KOV_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/src/*.cpp"
    "${CMAKE_SOURCE_DIR}/src/dsp/*.cpp"
    "${CMAKE_SOURCE_DIR}/src/ui/*.cpp")
target_sources(KovGate PRIVATE ${KOV_SOURCES})
target_include_directories(KovGate PUBLIC "${CMAKE_SOURCE_DIR}/src")
# Debian's JUCE falls back to the product name as the URI unless the compiler is told it.
target_compile_definitions(KovGate PUBLIC JucePlugin_LV2URI="${KOV_LV2_URI}")

target_link_libraries(KovGate
    PRIVATE
        juce::juce_audio_processors
        juce::juce_audio_plugin_client
        juce::juce_gui_basics
        kov_juce_config
        kov_fp_exact
        juce::juce_recommended_warning_flags
    PUBLIC
        juce::juce_recommended_config_flags)
target_compile_options(KovGate_VST3 PRIVATE $<$<CXX_COMPILER_ID:GNU,Clang>:-Wno-multichar>) # the VST3 SDK uses four-character codes
kov_sanitize_plugin_module(KovGate_VST3)
kov_sanitize_plugin_module(KovGate_LV2)
