# A second JUCE build that hosts plug-ins (VST3 and LV2), and a CLAP host of our own on the CLAP
# C API (ClapHost), for the host-level tests and the benchmarks. It never links our plug-in's
# code: it loads the built bundles like a DAW does.
add_library(kov_host STATIC tools/host/PluginHost.cpp tools/host/Lv2Instance.cpp tools/host/Vst3ComponentState.cpp
    tools/host/ClapHost.cpp)
target_include_directories(kov_host PUBLIC "${CMAKE_SOURCE_DIR}/tools/host")
target_compile_definitions(kov_host
    PUBLIC
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_VST=0
        JUCE_PLUGINHOST_AU=0
        JUCE_PLUGINHOST_LADSPA=0
        JUCE_PLUGINHOST_LV2=1
        JUCE_STANDALONE_APPLICATION=1
        KOV_VST3_BUNDLE="$<GENEX_EVAL:$<TARGET_PROPERTY:KovGate_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
        KOV_LV2_BUNDLE="$<GENEX_EVAL:$<TARGET_PROPERTY:KovGate_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>"
        KOV_LV2_URI="${KOV_LV2_URI}"
        KOV_CLAP_BUNDLE="${KOV_CLAP_BUNDLE}"
        KOV_CLAP_ID="${KOV_CLAP_ID}")
# JUCE's modules compile into this library alone: linked PUBLIC, their sources would be built
# again into every program that uses it. Programs get the headers and settings instead.
target_link_libraries(kov_host
    PRIVATE
        juce::juce_audio_processors
        juce::juce_gui_basics
    PUBLIC
        kov_juce_config
        kov_clap_headers
        juce::juce_recommended_config_flags)
target_include_directories(kov_host INTERFACE $<TARGET_PROPERTY:kov_host,INCLUDE_DIRECTORIES>)
target_compile_definitions(kov_host INTERFACE $<TARGET_PROPERTY:kov_host,COMPILE_DEFINITIONS>)
target_compile_options(kov_host PRIVATE $<$<CXX_COMPILER_ID:GNU,Clang>:-Wno-multichar>) # the VST3 SDK uses four-character codes
kov_leave_uninstrumented(kov_host)
