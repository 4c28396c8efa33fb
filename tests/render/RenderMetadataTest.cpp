// SPDX-License-Identifier: MIT
// What a file carries besides its samples comes through the real renderer binary unchanged: a
// table of small files written here, one for each kind of metadata, compared chunk by chunk (WAV,
// AIFF) or tag by tag (FLAC, Ogg Vorbis) with what the renderer wrote.

#include "tests/TestPaths.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <vorbis/vorbisfile.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace
{
using Bytes = std::vector<std::uint8_t>;

// Appends the characters alone, with no length and no terminator, so callers add a zero byte or
// padding where the format wants one.
void put (Bytes& b, const std::string& text) { b.insert (b.end(), text.begin(), text.end()); }
// Appends the low 16 bits of `v`, high byte first when `big` is set. 44100 is 0xAC44: AC 44 for
// AIFF, 44 AC for WAV. Higher bits are dropped, which lets callers pass negative values converted
// to unsigned.
void put16 (Bytes& b, unsigned v, bool big)
{
    for (int k = 0; k < 2; ++k)
        b.push_back ((std::uint8_t) (v >> (8 * (big ? 1 - k : k))));
}
void put32 (Bytes& b, juce::uint32 v, bool big)
{
    for (int k = 0; k < 4; ++k)
        b.push_back ((std::uint8_t) (v >> (8 * (big ? 3 - k : k))));
}
void put64 (Bytes& b, juce::uint64 v)
{
    for (int k = 0; k < 8; ++k)
        b.push_back ((std::uint8_t) (v >> (8 * k)));
}
// Sets the total length of `b`, not the number of bytes to add. A buffer already longer than
// `size` is cut.
void padTo (Bytes& b, size_t size, std::uint8_t fill = 0) { b.resize (size, fill); }

// Serves both as input to the file builders and as the result of `chunksOf`. The payload excludes
// the eight header bytes and the pad byte.
struct Chunk
{
    std::string id;
    Bytes payload;
};

// The size field holds the unpadded length, while an odd payload is followed by one zero byte to
// keep chunks on even offsets. A payload of 7 bytes is stored with size 7 and takes 8 + 7 + 1 = 16
// bytes.
Bytes chunk (const std::string& id, const Bytes& payload, bool big)
{
    Bytes b;
    put (b, id);
    put32 (b, (juce::uint32) payload.size(), big);
    b.insert (b.end(), payload.begin(), payload.end());
    if (payload.size() & 1)
        b.push_back (0);
    return b;
}

Bytes text (const std::string& s, bool terminated = true)
{
    Bytes b (s.begin(), s.end());
    if (terminated)
        b.push_back (0);
    return b;
}

/** A second of a 440 Hz tone at -6 dBFS, 16-bit, interleaved stereo. */
Bytes tone (int frames, bool big)
{
    Bytes b;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            put16 (b, (unsigned) (juce::int16) std::lround (16384.0 * std::sin (2.0 * M_PI * 440.0 * i / 44100.0)), big);
    return b;
}

/** A RIFF file: the given chunks before the data, the others after it. */
Bytes wav (const std::vector<Chunk>& before, const std::vector<Chunk>& after)
{
    // Collected apart from the outer header because the RIFF size counts "WAVE" and everything
    // after it, but not the eight bytes of "RIFF" and the size itself.
    Bytes body;
    put (body, "WAVE");
    // PCM, two channels, 44100 frames a second, 44100 * 4 = 176400 bytes a second, 4 bytes a
    // frame, 16 bits a sample. These must agree with what `tone` writes.
    Bytes fmt;
    put16 (fmt, 1, false);
    put16 (fmt, 2, false);
    put32 (fmt, 44100, false);
    put32 (fmt, 44100 * 4, false);
    put16 (fmt, 4, false);
    put16 (fmt, 16, false);
    const auto add = [&] (const Bytes& c) { body.insert (body.end(), c.begin(), c.end()); };
    add (chunk ("fmt ", fmt, false));
    for (const auto& c : before)
        add (chunk (c.id, c.payload, false));
    add (chunk ("data", tone (8000, false), false));
    for (const auto& c : after)
        add (chunk (c.id, c.payload, false));
    Bytes file;
    put (file, "RIFF");
    put32 (file, (juce::uint32) body.size(), false);
    file.insert (file.end(), body.begin(), body.end());
    return file;
}

// The big-endian counterpart of `wav`. The given chunks all go between COMM and SSND, so no AIFF
// case has metadata after the samples.
Bytes aiff (const std::vector<Chunk>& chunks)
{
    Bytes body;
    put (body, "AIFF");
    Bytes comm;
    put16 (comm, 2, true);
    put32 (comm, 8000, true);
    put16 (comm, 16, true);
    // The sign and exponent are 0x400E, which less the bias of 16383 gives 15. The mantissa starts
    // with 0xAC44, whose top bit is the integer bit, so the value is 0xAC44 = 44100.
    for (const int v : { 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0 }) // 44100 as an 80-bit float
        comm.push_back ((std::uint8_t) v);
    const auto add = [&] (const Bytes& c) { body.insert (body.end(), c.begin(), c.end()); };
    add (chunk ("COMM", comm, true));
    for (const auto& c : chunks)
        add (chunk (c.id, c.payload, true));
    // SSND starts with two 32-bit fields, offset and block size, both zero here; the samples
    // follow them.
    Bytes ssnd (8, 0);
    const auto samples = tone (8000, true);
    ssnd.insert (ssnd.end(), samples.begin(), samples.end());
    add (chunk ("SSND", ssnd, true));
    Bytes file;
    put (file, "FORM");
    put32 (file, (juce::uint32) body.size(), true);
    file.insert (file.end(), body.begin(), body.end());
    return file;
}

/** Every chunk of a RIFF or IFF file but the samples themselves. */
std::vector<Chunk> chunksOf (const juce::File& file)
{
    juce::MemoryBlock m;
    file.loadFileAsData (m);
    const auto* d = static_cast<const std::uint8_t*> (m.getData());
    // The byte order follows from the outer id: "FORM" means big-endian sizes, anything else is
    // read as little-endian.
    const bool big = m.getSize() >= 4 && std::memcmp (d, "FORM", 4) == 0;
    std::vector<Chunk> out;
    // Starts after the outer id, its size and the form type, 12 bytes in all. A file too short for
    // one more chunk header gives an empty list.
    for (size_t pos = 12; pos + 8 <= m.getSize();)
    {
        juce::uint32 size = 0;
        for (int k = 0; k < 4; ++k)
            size |= (juce::uint32) d[pos + 4 + (size_t) k] << (8 * (big ? 3 - k : k));
        const std::string id ((const char*) d + pos, 4);
        // A chunk that claims more bytes than the file has left is not listed. "fmt " and COMM are
        // listed, so comparisons built on this cover the sample format too.
        if (id != "data" && id != "SSND" && pos + 8 + size <= m.getSize())
            out.push_back ({ id, Bytes (d + pos + 8, d + pos + 8 + size) });
        // The pad byte after an odd payload is not in its size and has to be stepped over, or the
        // next id would be read one byte early.
        pos += 8 + size + (size & 1);
    }
    return out;
}

int renderFile (const juce::File& in, const juce::File& out, const juce::String& extra = {})
{
    // Removes the result of an earlier run, so that a render that writes nothing cannot pass on
    // the old file.
    out.deleteFile();
    // `extra` goes in unquoted so that the shell splits it into separate options; an empty one
    // adds no argument. The paths are quoted and stay whole.
    const auto command = juce::String ("'") + testPaths::renderBinary + "' --quiet --focus 80 " + extra + " '" + in.getFullPathName()
        + "' '" + out.getFullPathName() + "' 2>/dev/null";
    return std::system (command.toRawUTF8());
}

class RenderMetadata : public ::testing::Test
{
protected:
    // Used for its unique path; `SetUp` makes a directory there, and `TearDown` removes it with
    // its contents.
    juce::TemporaryFile folder;
    juce::File dir;
    void SetUp() override
    {
        dir = folder.getFile();
        dir.createDirectory();
    }
    void TearDown() override { dir.deleteRecursively(); }
};

Bytes bext()
{
    Bytes b;
    // Writes a fixed-width field: the text, then zeros up to `size` bytes from where the field
    // began.
    const auto field = [&] (const std::string& s, size_t size)
    {
        auto start = b.size();
        put (b, s);
        padTo (b, start + size);
    };
    field ("Scene 12 take 3, boom", 256); // description
    field ("Field recorder", 32);         // originator
    field ("REF-0042", 32);               // originator reference
    field ("2026-12-01", 10);
    field ("14:03:22", 8);
    // The value needs more than 32 bits, so losing or swapping either half of the field would
    // show.
    put64 (b, 0x0000000123456789ull); // time reference: samples since midnight, exact
    put16 (b, 2, false);              // version
    for (int i = 0; i < 64; ++i)
        b.push_back ((std::uint8_t) (i * 3)); // UMID
    // The unsigned product wraps, and its low 16 bits are 0xF704, which is -2300 as a signed
    // number: -23.00 in hundredths.
    put16 (b, (unsigned) -23 * 100u, false);  // loudness value
    // 602 is the length of the fixed part of a bext chunk; the coding history, of free length,
    // comes after it.
    padTo (b, 602);                           // the rest of the loudness fields and reserved
    put (b, "A=PCM,F=44100,W=16,M=stereo,T=original\r\n");
    return b;
}

TEST_F (RenderMetadata, WavAndAiffChunksComeThroughUnchanged)
{
    // A count, then 24 bytes for each point: 4 + 2 * 24 = 52 bytes. The points lie at frames 1000
    // and 2000, inside the 8000 frames of audio.
    Bytes cue;
    put32 (cue, 2, false);
    for (juce::uint32 n = 1; n <= 2; ++n)
    {
        put32 (cue, n, false);
        put32 (cue, n * 1000, false);
        put (cue, "data");
        put32 (cue, 0, false);
        put32 (cue, 0, false);
        put32 (cue, n * 1000, false);
    }
    Bytes adtl;
    put (adtl, "adtl");
    Bytes label;
    // The label's first field is the id of the cue point it names, here the first one in `cue`.
    put32 (label, 1, false);
    put (label, "Verse");
    label.push_back (0);
    const auto l = chunk ("labl", label, false);
    adtl.insert (adtl.end(), l.begin(), l.end());
    // The map yields its keys sorted: IART, ICMT, INAM. Each value has an odd length with its
    // terminator, so the LIST payload has pad bytes inside it, which must come through as well.
    Bytes info;
    put (info, "INFO");
    for (const auto& [id, value] :
         std::map<std::string, std::string> { { "INAM", "Take 3" }, { "IART", "Talent" }, { "ICMT", "Dialogue" } })
    {
        const auto c = chunk (id, text (value), false);
        info.insert (info.end(), c.begin(), c.end());
    }
    Bytes smpl (36, 0);
    put32 (smpl, 1, false); // one loop
    put32 (smpl, 0, false);
    padTo (smpl, 36 + 8 + 24, 7);
    Bytes acid;
    put32 (acid, 1, false);
    put16 (acid, 60, false);
    padTo (acid, 24, 1);
    // Eight bytes of version and time stamp, then eight for each of two channels. The filling is
    // arbitrary but not zero, so a cleared payload would be noticed.
    Bytes peak (8 + 16, 9);

    struct Case
    {
        const char* name;
        Bytes file;
        const char* extension;
        std::vector<std::string> voided; // chunks about the old samples: JUNK afterwards
    };
    // The MARK payload holds one marker: id 1, position 0x000003E8 = 1000, and a name preceded by
    // its length, 5.
    const std::vector<Case> cases {
        { "bext before the data", wav ({ { "bext", bext() } }, {}), "wav", {} },
        { "iXML and axml",
          wav ({ { "iXML", text ("<BWFXML><SCENE>12</SCENE></BWFXML>") }, { "axml", text ("<ebuCore/>", false) } }, {}),
          "wav",
          {} },
        { "LIST INFO after the data", wav ({}, { { "LIST", info } }), "wav", {} },
        { "cue points with their labels", wav ({ { "cue ", cue } }, { { "LIST", adtl } }), "wav", {} },
        { "smpl and acid", wav ({ { "smpl", smpl }, { "acid", acid } }, {}), "wav", {} },
        { "an unknown chunk", wav ({ { "zrnt", text ("anything") } }, {}), "wav", {} },
        { "peak values, stale afterwards", wav ({ { "bext", bext() }, { "PEAK", peak } }, {}), "wav", { "PEAK" } },
        { "AIFF NAME, AUTH, ANNO",
          aiff ({ { "NAME", text ("Take 3", false) }, { "AUTH", text ("Talent") }, { "ANNO", text ("Dialogue, room 2", false) } }),
          "aif",
          {} },
        { "AIFF markers and INST",
          aiff ({ { "MARK", Bytes { 0, 1, 0, 1, 0, 0, 0x03, 0xE8, 5, 'V', 'e', 'r', 's', 'e' } }, { "INST", Bytes (20, 3) } }),
          "aif",
          {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto in = dir.getChildFile (juce::String ("in.") + c.extension);
        const auto out = dir.getChildFile (juce::String ("out.") + c.extension);
        ASSERT_TRUE (in.replaceWithData (c.file.data(), c.file.size()));
        // The offline mode reads the file twice; it writes it as the live engines do.
        for (const char* mode : { "", "--engine predict --offline" })
        {
            SCOPED_TRACE (mode);
            ASSERT_EQ (renderFile (in, out, mode), 0);

            // Only the id changes for a voided chunk: its payload is still compared, so it must
            // keep its bytes and its place in the order.
            auto expected = chunksOf (in);
            for (auto& chunk : expected)
                if (std::find (c.voided.begin(), c.voided.end(), chunk.id) != c.voided.end())
                    chunk.id = "JUNK";
            const auto got = chunksOf (out);
            // Has to stop the test on a mismatch, since the loop below indexes both lists with the
            // same `i`.
            ASSERT_EQ (got.size(), expected.size());
            for (size_t i = 0; i < got.size(); ++i)
            {
                EXPECT_EQ (got[i].id, expected[i].id);
                EXPECT_TRUE (got[i].payload == expected[i].payload) << got[i].id << " differs";
            }
            // `chunksOf` leaves out the samples and the pad bytes; equal file sizes catch a change
            // of length there.
            EXPECT_EQ (out.getSize(), in.getSize());
        }
    }
}

/** A FLAC file with Vorbis comments and a cue sheet, written with libFLAC. */
bool writeFlac (const juce::File& file)
{
    auto* tags = FLAC__metadata_object_new (FLAC__METADATA_TYPE_VORBIS_COMMENT);
    for (const char* tag : { "TITLE=Take 3", "ARTIST=Talent", "COMMENT=room 2", "CUSTOMTAG=kept too" })
    {
        // The entry points at a string literal. The final `true` makes libFLAC store its own copy,
        // which deleting `tags` can then free.
        FLAC__StreamMetadata_VorbisComment_Entry entry { (FLAC__uint32) std::strlen (tag), (FLAC__byte*) tag };
        FLAC__metadata_object_vorbiscomment_append_comment (tags, entry, true);
    }
    auto* cues = FLAC__metadata_object_new (FLAC__METADATA_TYPE_CUESHEET);
    // Tracks and indices must be inserted before their fields are set, as the arrays are empty
    // until then.
    FLAC__metadata_object_cuesheet_insert_blank_track (cues, 0);
    cues->data.cue_sheet.tracks[0].number = 1;
    cues->data.cue_sheet.tracks[0].offset = 0;
    FLAC__metadata_object_cuesheet_track_insert_blank_index (cues, 0, 0);
    cues->data.cue_sheet.tracks[0].indices[0].number = 1;
    FLAC__metadata_object_cuesheet_insert_blank_track (cues, 1);
    cues->data.cue_sheet.tracks[1].number = 170; // lead-out
    cues->data.cue_sheet.tracks[1].offset = 8000;
    // The encoder refers to these blocks until it has finished, so they are deleted only after
    // that.
    FLAC__StreamMetadata* blocks[] = { tags, cues };

    auto* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels (encoder, 2);
    FLAC__stream_encoder_set_bits_per_sample (encoder, 16);
    FLAC__stream_encoder_set_sample_rate (encoder, 44100);
    FLAC__stream_encoder_set_metadata (encoder, blocks, 2);
    bool ok = FLAC__stream_encoder_init_file (encoder, file.getFullPathName().toRawUTF8(), nullptr, nullptr)
        == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    std::vector<FLAC__int32> samples (2 * 8000);
    // `i / 2` is the frame number, which gives both channels the same value: samples 6 and 7 are
    // both frame 3.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (FLAC__int32) std::lround (16384.0 * std::sin (2.0 * M_PI * 440.0 * (double) (i / 2) / 44100.0));
    // The count is per channel, half of `samples.size()`. After a failed start neither call is
    // made, yet the clean-up below still runs. `finish` counts towards the result because it
    // writes out the last of the stream.
    ok = ok && FLAC__stream_encoder_process_interleaved (encoder, samples.data(), 8000) && FLAC__stream_encoder_finish (encoder);
    FLAC__stream_encoder_delete (encoder);
    FLAC__metadata_object_delete (tags);
    FLAC__metadata_object_delete (cues);
    return ok;
}

// Returns the comments in file order, without the vendor string. A file whose tags cannot be read
// gives an empty list.
juce::StringArray flacTags (const juce::File& file)
{
    juce::StringArray out;
    FLAC__StreamMetadata* tags = nullptr;
    if (FLAC__metadata_get_tags (file.getFullPathName().toRawUTF8(), &tags))
    {
        for (FLAC__uint32 i = 0; i < tags->data.vorbis_comment.num_comments; ++i)
            out.add (juce::String::fromUTF8 ((const char*) tags->data.vorbis_comment.comments[i].entry,
                                             (int) tags->data.vorbis_comment.comments[i].length));
        FLAC__metadata_object_delete (tags);
    }
    return out;
}

TEST_F (RenderMetadata, FlacTagsAndCueSheetComeThrough)
{
    const auto in = dir.getChildFile ("in.flac"), out = dir.getChildFile ("out.flac");
    ASSERT_TRUE (writeFlac (in));
    ASSERT_EQ (renderFile (in, out), 0);
    EXPECT_EQ (flacTags (out), flacTags (in));
    // Two empty lists would also be equal, so one tag is looked for by its text.
    EXPECT_TRUE (flacTags (out).contains ("CUSTOMTAG=kept too"));

    FLAC__StreamMetadata* cues = nullptr;
    ASSERT_TRUE (FLAC__metadata_get_cuesheet (out.getFullPathName().toRawUTF8(), &cues));
    EXPECT_EQ (cues->data.cue_sheet.num_tracks, 2u);
    EXPECT_EQ (cues->data.cue_sheet.tracks[1].offset, 8000u);
    FLAC__metadata_object_delete (cues);

    // Filled in place, unlike the cue sheet, which libFLAC allocates and the caller deletes.
    FLAC__StreamMetadata info;
    ASSERT_TRUE (FLAC__metadata_get_streaminfo (out.getFullPathName().toRawUTF8(), &info));
    EXPECT_EQ (info.data.stream_info.total_samples, 8000u);
    EXPECT_EQ (info.data.stream_info.bits_per_sample, 16u);
}

TEST_F (RenderMetadata, OggVorbisCommentsComeThrough)
{
    const auto in = dir.getChildFile ("in.ogg"), out = dir.getChildFile ("out.ogg");
    // Needs `sox` on the path; without it the test fails at the assertion below rather than being
    // skipped.
    const auto make = juce::String ("sox -n -r 44100 -c 2 --comment 'TITLE=Take 3' --add-comment 'ARTIST=Talent' "
                                    "--add-comment 'CUSTOMTAG=kept too' '")
        + in.getFullPathName() + "' synth 0.5 sine 440 vol 0.5";
    ASSERT_EQ (std::system (make.toRawUTF8()), 0);
    ASSERT_EQ (renderFile (in, out), 0);

    const auto comments = [] (const juce::File& f)
    {
        juce::StringArray list;
        OggVorbis_File vf;
        if (ov_fopen (f.getFullPathName().toRawUTF8(), &vf) == 0)
        {
            // The comments belong to `vf`, so they are copied into `list` before `ov_clear` frees
            // them.
            const auto* c = ov_comment (&vf, -1);
            for (int i = 0; c != nullptr && i < c->comments; ++i)
                list.add (juce::String::fromUTF8 (c->user_comments[i], c->comment_lengths[i]));
            ov_clear (&vf);
        }
        return list;
    };
    EXPECT_EQ (comments (out), comments (in));
    EXPECT_TRUE (comments (out).contains ("CUSTOMTAG=kept too"));
}

TEST_F (RenderMetadata, DamagedMetadataStillRendersWithAWarning)
{
    // A LIST chunk after the samples that claims far more than the file holds.
    auto file = wav ({ { "bext", bext() } }, { { "LIST", text ("INFOxxxx") } });
    // The LIST payload is 9 bytes plus a pad byte, so the file's last 10 bytes follow the 4-byte
    // size field. Setting its two low bytes turns 9 into 0xFFFF = 65535.
    const auto listSize = file.size() - 10 - 4;
    file[listSize] = 0xFF;
    file[listSize + 1] = 0xFF;
    const auto in = dir.getChildFile ("damaged.wav"), out = dir.getChildFile ("out.wav");
    ASSERT_TRUE (in.replaceWithData (file.data(), file.size()));
    // Without `--quiet`, and with both output streams piped. The status is that of `grep`: zero
    // means the warning was printed and says nothing of the renderer's own exit code, so the
    // output file is checked separately.
    const auto command = juce::String ("'") + testPaths::renderBinary + "' '" + in.getFullPathName() + "' '" + out.getFullPathName()
        + "' 2>&1 | grep -q 'damaged metadata'";
    EXPECT_EQ (std::system (command.toRawUTF8()), 0) << "a warning";
    ASSERT_TRUE (out.existsAsFile());
    juce::WavAudioFormat format;
    // `release` hands the stream over to `createReaderFor`, which deletes it itself if no reader
    // can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (out.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 8000);
}
} // namespace
