#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <mutex>

// Keeps the program playing through the device it was set to: when that device reports that it
// stopped working while running (the JACK server went away: a crash, a restart, PipeWire
// restarted at a new login), it says so and opens the same device with the same set-up again,
// once a second, until it plays. A device the user chooses in the meantime ends the waiting.
namespace kov::app
{
class DeviceKeeper final : private juce::AsyncUpdater, private juce::Timer
{
public:
    // `onNotice` hears, on the message thread, the sentence to show while waiting, and an empty
    // one once the device plays again.
    DeviceKeeper (juce::AudioDeviceManager&, std::function<void (const juce::String&)> onNotice);
    ~DeviceKeeper() override;

    // From any thread but the audio one: the device reported that it failed, in its words.
    void deviceFailed (const juce::String& what);

    bool isWaiting() const noexcept { return waiting; }

    // How often it tries the device again.
    static constexpr int retryMilliseconds = 1000;

private:
    void handleAsyncUpdate() override;
    void timerCallback() override;
    void stopWaiting();

    juce::AudioDeviceManager& devices;
    std::function<void (const juce::String&)> onNotice;

    std::mutex reportLock;
    juce::String reported;

    bool waiting = false;
    juce::String typeName;
    juce::AudioDeviceManager::AudioDeviceSetup wanted;
    juce::String chosenWhenItFailed; // the saved device set-up, to see whether the user chose another
};
} // namespace kov::app
