#include "DeviceKeeper.h"

namespace kov::app
{
namespace
{
// The device set-up the program saves: what the user chose, or nothing for a device opened by
// default.
juce::String savedSetUp (const juce::AudioDeviceManager& devices)
{
    const auto xml = devices.createStateXml();
    return xml != nullptr ? xml->toString (juce::XmlElement::TextFormat().singleLine()) : juce::String();
}

// The failed device as the manager had it, with the channels the user chose for it, or the
// default ones for a device opened by default. The manager's own channel bits are what the device
// last found connected, and say nothing once its server has gone.
juce::AudioDeviceManager::AudioDeviceSetup setUpToReopen (const juce::AudioDeviceManager& devices, const juce::String& typeName)
{
    auto setup = devices.getAudioDeviceSetup();
    const auto xml = devices.createStateXml();
    const bool chosen = xml != nullptr && xml->getStringAttribute ("deviceType") == typeName
                     && xml->getStringAttribute ("audioInputDeviceName") == setup.inputDeviceName
                     && xml->getStringAttribute ("audioOutputDeviceName") == setup.outputDeviceName;

    const auto channels = [&] (const char* attribute, juce::BigInteger& bits, bool& useDefault) {
        useDefault = ! (chosen && xml->hasAttribute (attribute));
        if (! useDefault)
            bits.parseString (xml->getStringAttribute (attribute), 2);
    };
    channels ("audioDeviceInChans", setup.inputChannels, setup.useDefaultInputChannels);
    channels ("audioDeviceOutChans", setup.outputChannels, setup.useDefaultOutputChannels);
    return setup;
}
} // namespace

DeviceKeeper::DeviceKeeper (juce::AudioDeviceManager& deviceManager, std::function<void (const juce::String&)> noticeHandler)
    : devices (deviceManager), onNotice (std::move (noticeHandler))
{
}

DeviceKeeper::~DeviceKeeper()
{
    cancelPendingUpdate();
    stopTimer();
}

void DeviceKeeper::deviceFailed (const juce::String& what)
{
    {
        const std::lock_guard<std::mutex> lock (reportLock);
        reported = what;
    }
    triggerAsyncUpdate();
}

void DeviceKeeper::handleAsyncUpdate()
{
    juce::String what;
    {
        const std::lock_guard<std::mutex> lock (reportLock);
        what = reported;
    }
    if (waiting || devices.getCurrentAudioDevice() == nullptr)
        return;

    typeName = devices.getCurrentAudioDeviceType();
    wanted = setUpToReopen (devices, typeName);
    chosenWhenItFailed = savedSetUp (devices);
    waiting = true;

    const auto device = (wanted.outputDeviceName.isNotEmpty() ? wanted.outputDeviceName : wanted.inputDeviceName);
    if (onNotice)
        onNotice (what.trimCharactersAtEnd (".") + ": no sound. Waiting for " + typeName + " (" + device
                  + ") to come back...");
    startTimer (retryMilliseconds);
}

void DeviceKeeper::timerCallback()
{
    // A device chosen in the audio settings in the meantime is the one to keep.
    if (savedSetUp (devices) != chosenWhenItFailed)
    {
        stopWaiting();
        return;
    }

    // The failed device goes, and the list of devices is read afresh: a server that has started
    // again may list them in another order, or not yet at all.
    devices.closeAudioDevice();
    if (auto* type = devices.getCurrentDeviceTypeObject(); type != nullptr && type->getTypeName() == typeName)
        type->scanForDevices();

    if (devices.setAudioDeviceSetup (wanted, false).isEmpty())
        if (auto* device = devices.getCurrentAudioDevice(); device != nullptr && device->isPlaying())
            stopWaiting();
}

void DeviceKeeper::stopWaiting()
{
    stopTimer();
    waiting = false;
    if (onNotice)
        onNotice ({});
}
} // namespace kov::app
