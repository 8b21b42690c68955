# A second JUCE build that hosts plug-ins, for the host-level tests and the benchmarks.
# It never links our plug-in's code: it loads the built bundle like a DAW does.
add_library(kov_host STATIC tools/host/PluginHost.cpp)
target_include_directories(kov_host PUBLIC "${CMAKE_SOURCE_DIR}/tools/host")
target_compile_definitions(kov_host
    PUBLIC
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_VST=0
        JUCE_PLUGINHOST_AU=0
        JUCE_PLUGINHOST_LADSPA=0
        JUCE_PLUGINHOST_LV2=0
        JUCE_STANDALONE_APPLICATION=1
        KOV_VST3_BUNDLE="$<GENEX_EVAL:$<TARGET_PROPERTY:KovGate_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")
target_link_libraries(kov_host
    PUBLIC
        juce::juce_audio_processors
        juce::juce_gui_basics
        kov_juce_config
        juce::juce_recommended_config_flags)
