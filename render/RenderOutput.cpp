// SPDX-License-Identifier: MIT
#include "RenderOutput.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstring>

namespace render
{

namespace
{
/** A float sample as a signed integer of `bits`, rounded and clipped: the exact inverse of how the
    readers scale integers to floats. */
juce::int64 toInteger (float v, int bits)
{
    // At 16 bits the scale is 32768, so 0.5 becomes 16384, -1.0 becomes -32768 and 1.0 is clipped
    // to 32767. The work is done in double because a float cannot hold the largest 32-bit value
    // exactly.
    const double scale = std::ldexp (1.0, bits - 1);
    // NaN and infinities become silence, since converting them to an integer would be undefined.
    const double x = std::isfinite (v) ? std::nearbyint ((double) v * scale) : 0.0;
    return (juce::int64) std::clamp (x, -scale, scale - 1.0);
}

//==============================================================================
class ContainerCopy final : public RenderOutput
{
public:
    // Writes to the stream at once. A failed copy does not throw: it is kept in `ok` and shows up
    // as false from `write` and `finish`.
    ContainerCopy (const juce::File& inputFile, const ContainerLayout& l, std::unique_ptr<juce::OutputStream> s)
        : input (inputFile), layout (l), stream (std::move (s))
    {
        // Everything before the samples, as it was.
        ok = copyRange (0, layout.dataStart);
    }

    // Interleaves the planar buffer into the file's own sample encoding. Calls must come in
    // playing order, as each one appends where the last one stopped.
    bool write (const juce::AudioBuffer<float>& buffer, int start, int frames) override
    {
        const int bytesPerSample = layout.bits / 8;
        scratch.setSize ((size_t) (frames * layout.channels * bytesPerSample), false);
        auto* out = static_cast<std::uint8_t*> (scratch.getData());
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < layout.channels; ++c)
            {
                const float v = buffer.getSample (c, start + i);
                encode (v, out);
                out += bytesPerSample;
            }
        dataBytes += (juce::int64) scratch.getSize();
        // Once a write has failed `ok` stays false, so nothing more is appended after a gap.
        return ok = ok && stream->write (scratch.getData(), scratch.getSize());
    }

    // Order matters: the pad byte comes first, then the trailing chunks, then the size fields,
    // which need the final length.
    bool finish() override
    {
        if (! ok)
            return false;
        // The parity is that of the whole chunk payload, so `ssndExtra` counts too. `moved` and
        // this line must agree on the pad byte.
        if (((layout.ssndExtra + dataBytes) & 1) != 0)
            ok = stream->writeByte (0); // chunks start on even offsets
        // What follows the data chunk, where the file really held all of it.
        if (layout.complete)
            ok = ok && copyRange (layout.dataChunkEnd, input.getSize());
        // Taken while the stream still stands at its end; `fixSizes` seeks about and needs this
        // value to return.
        const auto total = stream->getPosition();
        ok = ok && fixSizes (total);
        stream->flush();
        return ok;
    }

private:
    // Writes one sample of `layout.bits / 8` bytes at `out`; the caller advances the pointer.
    void encode (float v, std::uint8_t* out) const
    {
        using E = ContainerLayout::Encoding;
        const int bytes = layout.bits / 8;
        if (layout.encoding == E::littleFloat || layout.encoding == E::bigFloat)
        {
            // Float samples keep their exact bits, so values beyond ±1.0 are not clipped here.
            // Four bytes are written whatever `bits` says.
            std::uint32_t u;
            std::memcpy (&u, &v, 4);
            for (int k = 0; k < 4; ++k)
                out[layout.encoding == E::littleFloat ? k : 3 - k] = (std::uint8_t) (u >> (8 * k));
            return;
        }
        // The unsigned cast keeps the two's complement pattern, so the low bytes are right for
        // negative values: -2 at 16 bits gives FE FF in little-endian order.
        auto x = (juce::uint64) toInteger (v, layout.bits);
        // Shifts signed 8-bit values to the unsigned range: -128 becomes 0, 0 becomes 128 and 127
        // becomes 255.
        if (layout.encoding == E::unsignedInt)
            x += 128;
        for (int k = 0; k < bytes; ++k)
            out[layout.encoding == E::bigInt ? bytes - 1 - k : k] = (std::uint8_t) (x >> (8 * k));
    }

    // Appends the input's bytes from `from` up to, but not including, `to`. An empty range
    // succeeds without writing; a short read fails the copy.
    bool copyRange (juce::int64 from, juce::int64 to)
    {
        juce::FileInputStream in (input);
        if (! in.openedOk() || ! in.setPosition (from))
            return false;
        juce::HeapBlock<char> chunk (65536);
        for (auto pos = from; pos < to;)
        {
            const auto n = (int) std::min<juce::int64> (65536, to - pos);
            if (in.read (chunk, n) != n)
                return false;
            // Must run before the write, while the piece can still be changed in memory.
            voidStaleChunks (chunk, pos, n);
            if (! stream->write (chunk, (size_t) n))
                return false;
            pos += n;
        }
        return true;
    }

    /** Renames the ids of stale chunks that lie in this piece of the input to "JUNK". */
    void voidStaleChunks (char* piece, juce::int64 at, int n) const
    {
        // Works byte by byte because an id may straddle two pieces: with one at offset 65534, "JU"
        // lands in the first piece and "NK" in the next. Four bytes replace four, so no offset
        // shifts.
        for (auto chunk : layout.staleChunks)
            for (int k = 0; k < 4; ++k)
                if (chunk + k >= at && chunk + k < at + n)
                    piece[chunk + k - at] = "JUNK"[k];
    }

    /** Where the input's bytes after the samples landed in the output. */
    juce::int64 moved (juce::int64 inputOffset) const
    {
        // With `dataStart` 44, `dataChunkEnd` 1044, no `ssndExtra` and 501 bytes written, the
        // output's data ends at 546 including the pad byte, so input offset 1052 moves to 554.
        const auto outputEnd = layout.dataStart + dataBytes + ((layout.ssndExtra + dataBytes) & 1);
        return inputOffset < layout.dataStart ? inputOffset : inputOffset - layout.dataChunkEnd + outputEnd;
    }

    // Overwrites four bytes at an absolute output offset and leaves the stream just behind them.
    bool put32 (juce::int64 at, juce::uint32 v, bool big)
    {
        std::uint8_t b[4];
        for (int k = 0; k < 4; ++k)
            b[big ? 3 - k : k] = (std::uint8_t) (v >> (8 * k));
        return stream->setPosition (at) && stream->write (b, 4);
    }

    // Little-endian only, as its one use is the RF64 size chunk.
    bool put64 (juce::int64 at, juce::uint64 v)
    {
        std::uint8_t b[8];
        for (int k = 0; k < 8; ++k)
            b[k] = (std::uint8_t) (v >> (8 * k));
        return stream->setPosition (at) && stream->write (b, 8);
    }

    // Patches the sizes and frame counts that were copied from the input, now that the real ones
    // are known. A negative offset in the layout means the field is absent.
    bool fixSizes (juce::int64 total)
    {
        const bool big = ! layout.isWav;
        // For stereo at 16 bits a frame takes 4 bytes, so 400 data bytes make 100 frames.
        const auto frames = (juce::uint64) (dataBytes / (layout.channels * layout.bits / 8));
        bool fine = true;
        if (layout.rf64)
        {
            // RF64 keeps its true sizes here as three 64-bit values in a row: file size less 8,
            // data size and frame count. The 32-bit fields stay as copied.
            if (layout.ds64Payload >= 0)
                fine = put64 (layout.ds64Payload, (juce::uint64) total - 8) && put64 (layout.ds64Payload + 8, (juce::uint64) dataBytes)
                    && put64 (layout.ds64Payload + 16, frames);
        }
        else
        {
            // The outer chunk's size leaves out its own 8-byte id and size header.
            fine = put32 (4, (juce::uint32) (total - 8), big);
            if (fine && layout.dataSizeField >= 0)
                fine = put32 (layout.dataSizeField, (juce::uint32) (dataBytes + layout.ssndExtra), big);
        }
        // This field and the next may lie behind the samples, so their input offsets go through
        // `moved`.
        if (fine && layout.factPayload >= 0)
            fine = put32 (moved (layout.factPayload), (juce::uint32) frames, false);
        if (fine && layout.commFrames >= 0)
            fine = put32 (moved (layout.commFrames), (juce::uint32) frames, true);
        // Leaves the stream at its end again, as the patches above moved it back.
        return fine && stream->setPosition (total);
    }

    juce::File input;
    ContainerLayout layout;
    std::unique_ptr<juce::OutputStream> stream;
    juce::MemoryBlock scratch;
    // Sample bytes alone, without the pad byte or `ssndExtra`.
    juce::int64 dataBytes = 0;
    bool ok = false;
};

//==============================================================================
class FlacOutput final : public RenderOutput
{
public:
    FlacOutput (std::unique_ptr<juce::OutputStream> s, int channelCount, int bitDepth)
        : stream (std::move (s)), encoder (FLAC__stream_encoder_new()), channels (channelCount), bits (bitDepth)
    {
    }

    ~FlacOutput() override
    {
        // Runs before the members are destroyed, so the stream still exists while the encoder is
        // torn down.
        if (encoder != nullptr)
            FLAC__stream_encoder_delete (encoder);
    }

    // Must succeed before `write` or `finish` is called. The encoder takes its settings only
    // before it is initialised.
    bool start (double rate, const std::vector<FLAC__StreamMetadata*>& blocks)
    {
        if (encoder == nullptr)
            return false;
        // Only the pointers are copied. The blocks stay the caller's and must live until `finish`
        // has returned.
        metadata = blocks;
        FLAC__stream_encoder_set_channels (encoder, (unsigned) channels);
        FLAC__stream_encoder_set_bits_per_sample (encoder, (unsigned) bits);
        FLAC__stream_encoder_set_sample_rate (encoder, (unsigned) rate);
        FLAC__stream_encoder_set_compression_level (encoder, 5);
        if (! metadata.empty())
            FLAC__stream_encoder_set_metadata (encoder, metadata.data(), (unsigned) metadata.size());
        // Initialising already sends the stream header and metadata through `writeCallback`.
        // `this` is handed over as client data, so the object must stay at its address. Seek and
        // tell let the encoder return at the end to complete its header.
        return FLAC__stream_encoder_init_stream (encoder, writeCallback, seekCallback, tellCallback, nullptr, this)
            == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    }

    bool write (const juce::AudioBuffer<float>& buffer, int start, int frames) override
    {
        interleaved.resize ((size_t) (frames * channels));
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                interleaved[(size_t) (i * channels + c)] = (FLAC__int32) toInteger (buffer.getSample (c, start + i), bits);
        // `ok` is tested twice: first to skip the encoder after an earlier failure, then to catch
        // one the callback recorded during this call.
        return ok && FLAC__stream_encoder_process_interleaved (encoder, interleaved.data(), (unsigned) frames) && ok;
    }

    bool finish() override
    {
        // Finishing encodes the samples still held back and writes through the callbacks, so `ok`
        // is read only afterwards.
        const bool done = FLAC__stream_encoder_finish (encoder) && ok;
        stream->flush();
        return done;
    }

private:
    static FLAC__StreamEncoderWriteStatus writeCallback (const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, unsigned,
                                                         unsigned, void* client)
    {
        auto& self = *static_cast<FlacOutput*> (client);
        self.ok = self.ok && self.stream->write (buffer, bytes);
        return self.ok ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    static FLAC__StreamEncoderSeekStatus seekCallback (const FLAC__StreamEncoder*, FLAC__uint64 offset, void* client)
    {
        auto& self = *static_cast<FlacOutput*> (client);
        return self.stream->setPosition ((juce::int64) offset) ? FLAC__STREAM_ENCODER_SEEK_STATUS_OK
                                                               : FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    }
    static FLAC__StreamEncoderTellStatus tellCallback (const FLAC__StreamEncoder*, FLAC__uint64* offset, void* client)
    {
        *offset = (FLAC__uint64) static_cast<FlacOutput*> (client)->stream->getPosition();
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }

    std::unique_ptr<juce::OutputStream> stream;
    FLAC__StreamEncoder* encoder;
    const int channels, bits;
    std::vector<FLAC__StreamMetadata*> metadata;
    std::vector<FLAC__int32> interleaved;
    bool ok = true;
};

//==============================================================================
class VorbisOutput final : public RenderOutput
{
public:
    // These two structures are set up here so that the destructor can clear them even if `start`
    // fails or is never called.
    VorbisOutput (std::unique_ptr<juce::OutputStream> s, int channelCount) : stream (std::move (s)), channels (channelCount)
    {
        vorbis_info_init (&info);
        vorbis_comment_init (&comment);
    }

    ~VorbisOutput() override
    {
        // The analysis and Ogg states exist only once `start` got past the encoder setup. They are
        // cleared in the reverse order of their creation.
        if (started)
        {
            ogg_stream_clear (&ogg);
            vorbis_block_clear (&block);
            vorbis_dsp_clear (&dsp);
        }
        vorbis_comment_clear (&comment);
        vorbis_info_clear (&info);
    }

    bool start (double rate, long nominalBitrate, const juce::StringArray& comments)
    {
        // A positive bitrate selects managed encoding around that average, with -1 leaving the
        // maximum and minimum open. Otherwise quality 0.5 is used with a variable bitrate.
        const int status = nominalBitrate > 0 ? vorbis_encode_init (&info, channels, (long) rate, -1, nominalBitrate, -1)
                                              : vorbis_encode_init_vbr (&info, channels, (long) rate, 0.5f);
        if (status != 0)
            return false;
        // Comments must be added before the header packets are built below.
        for (const auto& c : comments)
            vorbis_comment_add (&comment, c.toRawUTF8());
        vorbis_analysis_init (&dsp, &info);
        vorbis_block_init (&dsp, &block);
        // The random number is the logical stream's serial number, which tells streams apart when
        // Ogg files are chained.
        ogg_stream_init (&ogg, juce::Random::getSystemRandom().nextInt());
        started = true;

        ogg_packet header, commentHeader, codebooks;
        vorbis_analysis_headerout (&dsp, &comment, &header, &commentHeader, &codebooks);
        ogg_stream_packetin (&ogg, &header);
        ogg_stream_packetin (&ogg, &commentHeader);
        ogg_stream_packetin (&ogg, &codebooks);
        ogg_page page;
        // Flushing, rather than waiting for full pages, makes the audio begin on a fresh page, as
        // Ogg Vorbis requires.
        while (ok && ogg_stream_flush (&ogg, &page) != 0)
            writePage (page);
        return ok;
    }

    bool write (const juce::AudioBuffer<float>& buffer, int start, int frames) override
    {
        // An empty block must not go further: a count of 0 tells the encoder that the stream has
        // ended.
        if (frames <= 0)
            return ok;
        // The library owns this planar buffer. The samples are copied in unclipped, and the next
        // call but one reports how many were filled.
        float** target = vorbis_analysis_buffer (&dsp, frames);
        for (int c = 0; c < channels; ++c)
            std::memcpy (target[c], buffer.getReadPointer (c, start), (size_t) frames * sizeof (float));
        vorbis_analysis_wrote (&dsp, frames);
        drain();
        return ok;
    }

    bool finish() override
    {
        // Zero marks the end of the stream, so the `drain` that follows gets the last blocks and
        // the final page. No `write` may come after it.
        vorbis_analysis_wrote (&dsp, 0);
        drain();
        stream->flush();
        return ok;
    }

private:
    // Moves all finished blocks through analysis and bitrate control into packets, then writes the
    // pages that are full. After a failed write the packets are still consumed, but no page is
    // written.
    void drain()
    {
        while (vorbis_analysis_blockout (&dsp, &block) == 1)
        {
            vorbis_analysis (&block, nullptr);
            vorbis_bitrate_addblock (&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket (&dsp, &packet) != 0)
            {
                ogg_stream_packetin (&ogg, &packet);
                ogg_page page;
                while (ok && ogg_stream_pageout (&ogg, &page) != 0)
                    writePage (page);
            }
        }
    }

    void writePage (const ogg_page& page)
    {
        ok = ok && stream->write (page.header, (size_t) page.header_len) && stream->write (page.body, (size_t) page.body_len);
    }

    std::unique_ptr<juce::OutputStream> stream;
    const int channels;
    vorbis_info info {};
    vorbis_comment comment {};
    vorbis_dsp_state dsp {};
    vorbis_block block {};
    ogg_stream_state ogg {};
    bool started = false, ok = true;
};
} // namespace

// Never returns null: a failure while copying the start of the file is reported by the output's
// later calls.
std::unique_ptr<RenderOutput> makeContainerCopy (const juce::File& input, const ContainerLayout& layout,
                                                 std::unique_ptr<juce::OutputStream> stream)
{
    return std::make_unique<ContainerCopy> (input, layout, std::move (stream));
}

std::unique_ptr<RenderOutput> makeFlacOutput (std::unique_ptr<juce::OutputStream> stream, double rate, int channels, int bits,
                                              const std::vector<FLAC__StreamMetadata*>& blocks)
{
    auto output = std::make_unique<FlacOutput> (std::move (stream), channels, bits);
    // If the encoder cannot start, the output is destroyed together with the stream it took, and
    // the caller gets null.
    return output->start (rate, blocks) ? std::move (output) : nullptr;
}

std::unique_ptr<RenderOutput> makeVorbisOutput (std::unique_ptr<juce::OutputStream> stream, double rate, int channels, long nominalBitrate,
                                                const juce::StringArray& comments)
{
    auto output = std::make_unique<VorbisOutput> (std::move (stream), channels);
    // Null here too when the encoder refuses the rate, channels or bitrate, or when the header
    // pages cannot be written.
    return output->start (rate, nominalBitrate, comments) ? std::move (output) : nullptr;
}
} // namespace render
