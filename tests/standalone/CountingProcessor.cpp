// The test build of kov-gate: the shipped program's own objects (our application class and JUCE's
// standalone wrapper) with this processor in place of the plug-in's (it defines
// createPluginFilter, so the linker no longer takes the plug-in's from the library). Around our processBlock, on whatever thread
// JUCE's audio device calls it from, it arms the counters of tests/support/RealtimeGuard; from
// the message thread it turns the knobs as a user would; when the program quits it writes what
// it counted to $KOV_REALTIME_COUNTS.

#include "PluginProcessor.h"
#include "RealtimeGuard.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace
{
void* volatile keptAllocation = nullptr;

class CountingGateProcessor final : public GateProcessor, private juce::Timer
{
public:
    CountingGateProcessor()
    {
        // The hooks must be seen to count in this binary, or zero counts later prove nothing.
        {
            const kov::test::ScopedRealtimeGuard guard (selfCheck);
            keptAllocation = std::malloc (16);
            std::free (keptAllocation);
            std::mutex mutex;
            const std::lock_guard lock (mutex);
        }
        startTimer (20);
    }

    ~CountingGateProcessor() override
    {
        stopTimer();
        if (const char* path = std::getenv ("KOV_REALTIME_COUNTS"))
        {
            std::ofstream out (path);
            out << "blocks " << blocks.load() << "\nallocations " << counts.allocations << "\nlocks " << counts.locks
                << "\nautomated " << automated << "\nself-check-allocations " << selfCheck.allocations
                << "\nself-check-locks " << selfCheck.locks << "\n";
        }
    }

    using GateProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        {
            const kov::test::ScopedRealtimeGuard guard (counts);
            GateProcessor::processBlock (buffer, midi);
        }
        blocks.fetch_add (1, std::memory_order_relaxed);
    }

private:
    void timerCallback() override
    {
        auto& parameters = getParameters();
        auto* parameter = parameters[random.nextInt (parameters.size())];
        parameter->setValueNotifyingHost (random.nextFloat());
        ++automated;
    }

    // Written on the audio thread only; read once audio has stopped.
    kov::test::RealtimeCounts counts, selfCheck;
    std::atomic<long> blocks { 0 };
    long automated = 0;
    juce::Random random { 11 };
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CountingGateProcessor();
}
