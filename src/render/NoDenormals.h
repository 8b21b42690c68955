#pragma once

// Flush-to-zero and denormals-are-zero for the length of a scope, as the plug-in's processBlock
// sets them (juce::ScopedNoDenormals): the same bits as the plug-in need the same rules.

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
 #include <xmmintrin.h>
#endif

namespace kov::render
{
class ScopedNoDenormals
{
public:
#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
    ScopedNoDenormals() noexcept : saved (_mm_getcsr()) { _mm_setcsr (saved | 0x8040u); } // FTZ | DAZ
    ~ScopedNoDenormals() { _mm_setcsr (saved); }

private:
    unsigned int saved;
#elif defined(__aarch64__)
    ScopedNoDenormals() noexcept
    {
        asm volatile ("mrs %0, fpcr" : "=r"(saved));
        const unsigned long flushToZero = saved | (1ul << 24);
        asm volatile ("msr fpcr, %0" : : "r"(flushToZero));
    }
    ~ScopedNoDenormals() { asm volatile ("msr fpcr, %0" : : "r"(saved)); }

private:
    unsigned long saved;
#else
    ScopedNoDenormals() noexcept {}
#endif

public:
    ScopedNoDenormals (const ScopedNoDenormals&) = delete;
    ScopedNoDenormals& operator= (const ScopedNoDenormals&) = delete;
};
} // namespace kov::render
