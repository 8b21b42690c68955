# The standalone program, kov-gate: JUCE's standalone window, audio/MIDI settings and player
# around the plug-in, started by an application class of our own (src/app) that reads the
# command line before any window opens and keeps the settings in the XDG config folder.
# JUCE loads libjack at run time, so the program also starts (on ALSA) where JACK is missing.
if(NOT TARGET KovGate_Standalone)
    return()
endif()

target_link_libraries(KovGate PRIVATE juce::juce_audio_utils)
target_compile_definitions(KovGate PUBLIC
    JUCE_ALSA=1
    JUCE_JACK=1
    JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)

set(KOV_PROGRAM_NAME kov-gate)
target_sources(KovGate_Standalone PRIVATE "${CMAKE_SOURCE_DIR}/src/app/StandaloneApp.cpp" "${CMAKE_SOURCE_DIR}/src/app/SettingsFile.cpp"
    "${CMAKE_SOURCE_DIR}/src/app/DeviceKeeper.cpp")
target_compile_definitions(KovGate_Standalone PRIVATE KOV_PROGRAM_NAME="${KOV_PROGRAM_NAME}")
target_link_libraries(KovGate_Standalone PRIVATE kov_juce_config juce::juce_recommended_warning_flags)
set_target_properties(KovGate_Standalone PROPERTIES OUTPUT_NAME ${KOV_PROGRAM_NAME})
