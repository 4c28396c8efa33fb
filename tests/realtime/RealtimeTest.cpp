// SPDX-License-Identifier: MIT
// The audio thread never allocates, frees or locks. This program replaces malloc, free, operator
// new and delete and pthread_mutex_lock for the whole process and counts every call made while
// the calling thread is inside processBlock.

#include "dsp/PredictionEngine.h"
#include "dsp/RoomEstimator.h"
#include "eval/SyntheticRoom.h"
#include "eval/VoiceLike.h"
#include "tests/Lv2CHost.h"
#include "tests/TestPaths.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <malloc.h>
#include <pthread.h>

// glibc's own entry points behind the allocator. The replacements below forward to these names,
// because calling malloc from inside malloc would recurse without end.
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);
extern "C" void __libc_free (void*);

namespace
{
// Each thread has its own flag, so what other threads allocate or lock during a measured stretch
// is not counted. The constant initialiser means that reading it inside malloc runs no set-up
// code.
thread_local bool inAudio = false;
std::atomic<int> allocations { 0 }, frees { 0 }, locks { 0 };

// Shared by the whole malloc family, so a realloc counts as an allocation even when the block
// stays where it is.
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

// The operators go through the replaced malloc and free, so each new or delete is counted once,
// there and not here.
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

// The flag is up for processBlock alone, so what the test does around it, such as setting
// parameters, may allocate freely.
void audited (LumAudioProcessor& p, juce::AudioBuffer<float>& block, juce::MidiBuffer& midi)
{
    inAudio = true;
    p.processBlock (block, midi);
    inAudio = false;
}

// Zero counts in the other tests mean something only if the counters work, so this one makes known
// calls and expects exact numbers.
TEST (Realtime, TheDetectorsWork)
{
    allocations = frees = locks = 0;
    juce::CriticalSection section;
    inAudio = true;
    // Two allocations: the vector object itself and its storage for 100 floats. The delete gives
    // both back, hence two frees.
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
        { "focus 100, listen", 2,
          [] (LumAudioProcessor& p)
          {
              test::setParam (p, "amount", 100.0f);
              test::setParam (p, "listen", 1.0f);
          } },
        { "gain match, gains", 2,
          [] (LumAudioProcessor& p)
          {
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
    for (const auto engine : { dsp::RealTransform::Engine::fftw, dsp::RealTransform::Engine::juce })
        for (const auto& config : configs)
            for (int size : sizes)
            {
                dsp::RealTransform::preferEngine (engine);
                auto p = test::makeProcessor (config.channels, 48000.0, size);
                dsp::RealTransform::preferEngine (std::nullopt);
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
                    + (engine == dsp::RealTransform::Engine::fftw ? ", FFTW" : ", JUCE's transforms");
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
    dsp::RoomEstimator estimator;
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
// updated, the controls moving, the tail stage engaged and not, the learnt voice power switched on
// and off, Link switched on and off) and in the processor, switched on and off while audio plays,
// the voice power switched too.
TEST (Realtime, PredictionEngineNeverAllocatesFreesOrLocks)
{
    auto speech = voice::syllables (48000.0, 6);
    const auto wet = room::convolve (speech.samples, room::impulseResponse (48000.0, 0.8));
    dsp::PredictionEngine wpe;
    dsp::PredictionEngine::Settings settings;
    settings.taps = 12;
    settings.highTaps = 4;
    settings.splitHz = 4000.0;
    settings.updateEvery = 2;
    settings.learntVoicePower = true; // the learnt voice power's network runs in every frame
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
        wpe.setLinked (turn % 110 < 70);          // linked and apart, and linked afresh
        wpe.setLearntVoicePower (turn % 45 < 30); // mostly on, and on afresh
        wpe.process (channels, 2, (int) std::min<size_t> (333, wet.size() - i));
        inAudio = false;
    }
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (frees.load(), 0);
    EXPECT_EQ (locks.load(), 0);

    // At 16 kHz it works at 48 kHz, the rate raised and brought back down around it.
    const auto wet16 = room::convolve (voice::syllables (16000.0, 3).samples, room::impulseResponse (16000.0, 0.8));
    wpe.prepare (16000.0, 2, dsp::PredictionEngine::forControls (1.0f, 1.2f, 130.0f, false, 16000.0));
    std::vector<float> left16 (wet16), right16 (wet16);
    for (size_t i = 0; i < wet16.size(); i += 333)
    {
        float* channels[] = { left16.data() + i, right16.data() + i };
        inAudio = true;
        wpe.setLinked (i % 3 != 0);
        wpe.process (channels, 2, (int) std::min<size_t> (333, wet16.size() - i));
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
        if (i % 28800 == 0)
            test::setParam (*p, ID::voicePower, (i / 28800) % 2 == 0 ? 1.0f : 0.0f);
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

// The LV2 plug-in, its bundle loaded from disk and run through the LV2 C API as a host runs it,
// its control ports moving between blocks (every parameter, the engine and Bypass among them):
// run() never allocates or frees. It locks only where the framework's LV2 client does on every
// block (its callback lock, and the bypass parameter it sets from LV2's enabled port, whose
// listeners sit behind a lock) and where a parameter a port moved tells its listeners: never a
// lock that the message thread holds for long, and none at all on a block where nothing moves
// but the client's own.
TEST (Realtime, Lv2PluginRunNeverAllocatesOrFrees)
{
    const auto bundle = juce::File (testPaths::lv2Bundle);
    void* library = dlopen (bundle.getChildFile ("libZA Quelm.so").getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (library, nullptr) << dlerror();
    using Entry = const LV2_Descriptor* (*) (uint32_t);
    const auto* descriptor = reinterpret_cast<Entry> (dlsym (library, "lv2_descriptor")) (0);
    ASSERT_NE (descriptor, nullptr);

    lv2host::Uris uris;
    uris.uris.reserve (1000); // the client maps as it starts, not in run(); room to spare anyway
    LV2_URID_Map map { &uris, lv2host::Uris::map };
    const std::int32_t blockLength = 512;
    const LV2_Options_Option options[] { { LV2_OPTIONS_INSTANCE, 0, lv2host::Uris::map (&uris, LV2_BUF_SIZE__maxBlockLength),
                                           sizeof (blockLength), lv2host::Uris::map (&uris, LV2_ATOM__Int), &blockLength },
                                         { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
    const LV2_Feature mapFeature { LV2_URID__map, &map }, optionsFeature { LV2_OPTIONS__options, (void*) options },
        bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[] { &mapFeature, &optionsFeature, &bounded, nullptr };
    auto* instance = descriptor->instantiate (descriptor, 48000.0, bundle.getFullPathName().toRawUTF8(), features);
    ASSERT_NE (instance, nullptr);

    // The mono plug-in's ports: audio in and out, atom in and out, latency, free-wheeling,
    // enabled, then the ten controls.
    std::vector<float> in ((size_t) blockLength), out ((size_t) blockLength);
    alignas (8) std::array<std::uint8_t, 8192> atomIn {}, atomOut {};
    float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;
    std::array<float, 10> controls { 50.0f, 0.7f, 130.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f };
    descriptor->connect_port (instance, 0, in.data());
    descriptor->connect_port (instance, 1, out.data());
    descriptor->connect_port (instance, 2, atomIn.data());
    descriptor->connect_port (instance, 3, atomOut.data());
    descriptor->connect_port (instance, 4, &latency);
    descriptor->connect_port (instance, 5, &freeWheeling);
    descriptor->connect_port (instance, 6, &enabled);
    for (uint32_t i = 0; i < controls.size(); ++i)
        descriptor->connect_port (instance, 7 + i, &controls[i]);
    descriptor->activate (instance);

    const auto sequence = lv2host::Uris::map (&uris, LV2_ATOM__Sequence), chunk = lv2host::Uris::map (&uris, LV2_ATOM__Chunk);
    std::mt19937 rng (3);
    std::normal_distribution<float> noise (0.0f, 0.2f);
    const auto wet = room::convolve (voice::syllables (48000.0, 4).samples, room::impulseResponse (48000.0, 0.9));
    int quietBlocks = 0, quietLocks = 0;
    allocations = frees = locks = 0;
    for (int block = 0; block * blockLength + blockLength <= (int) wet.size(); ++block)
    {
        std::copy_n (wet.begin() + block * blockLength, blockLength, in.begin());
        auto* inHeader = reinterpret_cast<LV2_Atom_Sequence*> (atomIn.data());
        inHeader->atom = { sizeof (LV2_Atom_Sequence_Body), sequence };
        inHeader->body = { 0, 0 };
        auto* outHeader = reinterpret_cast<LV2_Atom*> (atomOut.data());
        *outHeader = { (uint32_t) (atomOut.size() - sizeof (LV2_Atom)), chunk };
        const bool moves = block % 10 == 0;
        if (moves)
        {
            const int turn = block / 10;
            controls = { 10.0f * (float) (turn % 11), 0.3f + 0.2f * (float) (turn % 8), 20.0f + 40.0f * (float) (turn % 7),
                         (float) (turn % 5) - 2.0f,   (float) (turn % 9 == 4),          (float) (turn % 3) - 1.0f,
                         (float) (turn % 4 == 1),     (float) (turn % 13 == 6),         (float) (turn % 2),
                         (float) (turn % 3 != 2) };
        }
        const int before = locks.load();
        inAudio = true;
        descriptor->run (instance, (uint32_t) blockLength);
        inAudio = false;
        if (! moves && block % 10 > 1) // the block after a move still hears its crossfades and ramps
        {
            ++quietBlocks;
            quietLocks += locks.load() - before;
        }
    }
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (frees.load(), 0);
    EXPECT_GT (quietBlocks, 100);
    EXPECT_LE (quietLocks, 2 * quietBlocks); // measured: 2 each
    std::printf ("LV2 run(): %d locks in all; on blocks where no port moved, %.2f each (the client's own)\n", locks.load(),
                 quietBlocks > 0 ? (double) quietLocks / quietBlocks : 0.0);
    EXPECT_EQ (latency, 2048.0f);

    descriptor->deactivate (instance);
    descriptor->cleanup (instance);
    dlclose (library);
}
