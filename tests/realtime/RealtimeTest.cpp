// SPDX-License-Identifier: MIT
// The audio thread never allocates, frees or locks. This program replaces malloc, free, operator
// new and delete and pthread_mutex_lock for the whole process and counts every call made while
// the calling thread is inside processBlock.

#include "plugin/PredictionEngine.h"
#include "plugin/RoomEstimator.h"
#include "tests/TestSupport.h"
#include "tools/SyntheticRoom.h"
#include "tools/VoiceLike.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>

extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);
extern "C" void __libc_free (void*);

namespace
{
thread_local bool inAudio = false;
std::atomic<int> allocations { 0 }, frees { 0 }, locks { 0 };

void noteAllocation() noexcept
{
    if (inAudio)
        ++allocations;
}
} // namespace

extern "C"
{
void* malloc (size_t n)
{
    noteAllocation();
    return __libc_malloc (n);
}
void* calloc (size_t n, size_t size)
{
    noteAllocation();
    return __libc_calloc (n, size);
}
void* realloc (void* p, size_t n)
{
    noteAllocation();
    return __libc_realloc (p, n);
}
void* memalign (size_t alignment, size_t n)
{
    noteAllocation();
    return __libc_memalign (alignment, n);
}
int posix_memalign (void** out, size_t alignment, size_t n)
{
    noteAllocation();
    *out = __libc_memalign (alignment, n);
    return *out != nullptr ? 0 : 12;
}
void* aligned_alloc (size_t alignment, size_t n)
{
    noteAllocation();
    return __libc_memalign (alignment, n);
}
void free (void* p)
{
    if (inAudio && p != nullptr)
        ++frees;
    __libc_free (p);
}

int pthread_mutex_lock (pthread_mutex_t* m)
{
    using Lock = int (*) (pthread_mutex_t*);
    static const auto real = reinterpret_cast<Lock> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    if (inAudio)
        ++locks;
    return real (m);
}
}

void* operator new (size_t n) { return malloc (n); }
void* operator new[] (size_t n) { return malloc (n); }
void operator delete (void* p) noexcept { free (p); }
void operator delete[] (void* p) noexcept { free (p); }
void operator delete (void* p, size_t) noexcept { free (p); }
void operator delete[] (void* p, size_t) noexcept { free (p); }

namespace
{
struct Config
{
    const char* name;
    int channels;
    std::function<void (LumAudioProcessor&)> set;
};

void audited (LumAudioProcessor& p, juce::AudioBuffer<float>& block, juce::MidiBuffer& midi)
{
    inAudio = true;
    p.processBlock (block, midi);
    inAudio = false;
}

TEST (Realtime, TheDetectorsWork)
{
    allocations = frees = locks = 0;
    juce::CriticalSection section;
    inAudio = true;
    auto* made = new std::vector<float> (100);
    delete made;
    section.enter();
    section.exit();
    inAudio = false;
    EXPECT_EQ (allocations.load(), 2);
    EXPECT_EQ (frees.load(), 2);
    EXPECT_EQ (locks.load(), 1);
}

TEST (Realtime, ProcessBlockNeverAllocatesFreesOrLocks)
{
    const Config configs[] = {
        { "defaults", 2, [] (LumAudioProcessor&) {} },
        { "mono", 1, [] (LumAudioProcessor&) {} },
        { "focus 100, listen", 2, [] (LumAudioProcessor& p) {
             test::setParam (p, "amount", 100.0f);
             test::setParam (p, "listen", 1.0f);
         } },
        { "gain match, gains", 2, [] (LumAudioProcessor& p) {
             test::setParam (p, "gainMatch", 1.0f);
             test::setParam (p, "inGain", 7.0f);
             test::setParam (p, "trim", -3.0f);
         } },
        { "true peak", 2, [] (LumAudioProcessor& p) { p.stage.truePeakOn.store (true); } },
        { "true peak mono", 1, [] (LumAudioProcessor& p) { p.stage.truePeakOn.store (true); } },
        { "bypassed", 2, [] (LumAudioProcessor& p) { test::setParam (p, "bypass", 1.0f); } },
    };
    const int sizes[] = { 1, 7, 64, 512, 1000, 4096, 8192, 100000 };

    // With FFTW's transforms where it is installed, and with JUCE's own.
    for (const auto engine : { RealTransform::Engine::fftw, RealTransform::Engine::juce })
    for (const auto& config : configs)
        for (int size : sizes)
        {
            RealTransform::preferEngine (engine);
            auto p = test::makeProcessor (config.channels, 48000.0, size);
            RealTransform::preferEngine (std::nullopt);
            config.set (*p);
            auto source = test::noise (config.channels, std::max (size, 8192), 0.3f, 3);
            juce::AudioBuffer<float> block (config.channels, size);
            juce::MidiBuffer midi;
            allocations = frees = locks = 0;

            int processed = 0;
            for (int b = 0; processed < 3 * 48000; ++b)
            {
                for (int c = 0; c < config.channels; ++c)
                    block.copyFrom (c, 0, source, c, 0, size);
                // Parameters move between blocks, as automation does: crossfades and ramps run.
                if (b % 5 == 3)
                    test::setParam (*p, "bypass", p->parameters.getRawParameterValue ("bypass")->load() > 0.5f ? 0.0f : 1.0f);
                if (b % 7 == 2)
                    test::setParam (*p, "inGain", (float) (b % 13) - 6.0f);
                audited (*p, block, midi);
                processed += size;
            }
            const auto where = std::string (config.name) + ", blocks of " + std::to_string (size)
                               + (engine == RealTransform::Engine::fftw ? ", FFTW" : ", JUCE's transforms");
            EXPECT_EQ (allocations.load(), 0) << where;
            EXPECT_EQ (frees.load(), 0) << where;
            EXPECT_EQ (locks.load(), 0) << where;
        }
}

// The room estimator is made to run on the audio thread too: decays measured, estimates sorted,
// all inside memory taken at prepare.
TEST (Realtime, RoomEstimatorNeverAllocatesFreesOrLocks)
{
    auto speech = voice::syllables (48000.0, 20);
    const auto wet = room::convolve (speech.samples, room::impulseResponse (48000.0, 0.8));
    RoomEstimator estimator;
    estimator.prepare (48000.0);
    allocations = frees = locks = 0;
    for (size_t i = 0; i < wet.size(); i += 300)
    {
        const float* channel = wet.data() + i;
        inAudio = true;
        estimator.process (&channel, 1, (int) std::min<size_t> (300, wet.size() - i));
        inAudio = false;
    }
    EXPECT_GT (estimator.decaysHeard(), 0) << "the decay measurement ran";
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (frees.load(), 0);
    EXPECT_EQ (locks.load(), 0);
}

// The prediction engine keeps the same rules, on its own (stereo, odd blocks, every other frame
// updated, the controls moving, the tail stage engaged and not) and in the processor, switched on and off while audio plays.
TEST (Realtime, PredictionEngineNeverAllocatesFreesOrLocks)
{
    auto speech = voice::syllables (48000.0, 6);
    const auto wet = room::convolve (speech.samples, room::impulseResponse (48000.0, 0.8));
    PredictionEngine wpe;
    PredictionEngine::Settings settings;
    settings.taps = 12;
    settings.highTaps = 4;
    settings.splitHz = 4000.0;
    settings.updateEvery = 2;
    wpe.prepare (48000.0, 2, settings);
    std::vector<float> left (wet), right (wet);
    allocations = frees = locks = 0;
    int turn = 0;
    for (size_t i = 0; i < wet.size(); i += 333)
    {
        float* channels[] = { left.data() + i, right.data() + i };
        inAudio = true;
        ++turn;
        wpe.setControls (0.7f, 8 + turn % 20, 1 + (turn / 50) % 6, turn % 90 > 80);
        wpe.setTail (turn % 70 > 30 ? 0.3f : 0.0f, 1.4f);
        wpe.process (channels, 2, (int) std::min<size_t> (333, wet.size() - i));
        inAudio = false;
    }
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (frees.load(), 0);
    EXPECT_EQ (locks.load(), 0);

    auto p = test::makeProcessor (2, 48000.0);
    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;
    allocations = frees = locks = 0;
    for (size_t i = 0; i + 480 <= wet.size(); i += 480)
    {
        if (i % 48000 == 0)
            test::setParam (*p, ID::engine, (i / 48000) % 2 == 0 ? 1.0f : 0.0f);
        if (i % 72000 == 0) // Room long enough for the prediction's tail stage, and not
            test::setParam (*p, ID::room, (i / 72000) % 2 == 0 ? 1.4f : 0.5f);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, wet.data() + i, 480);
        inAudio = true;
        p->processBlock (buffer, midi);
        inAudio = false;
    }
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (frees.load(), 0);
    EXPECT_EQ (locks.load(), 0);
}
} // namespace
