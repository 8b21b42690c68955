#pragma once

#include <atomic>

// Published by the audio thread once per block, read by the editor's meters.
// Each field is independent: readers may see fields from different blocks.
struct MeterValues
{
    std::atomic<float> inputPeak { 0.0f };       // linear peak of the block as it arrived
    std::atomic<float> outputPeak { 0.0f };      // linear peak of the block as it left
    std::atomic<float> gainReductionDb { 0.0f }; // 0 to 120 dB; 0 while bypassed

    static_assert (std::atomic<float>::is_always_lock_free);
};
