// SPDX-License-Identifier: MIT
#include "RenderInput.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_decoder.h>
#include <vorbis/vorbisfile.h>

#include <cstring>
#include <vector>

namespace render
{

namespace
{
/** Consecutive decoder calls that bring no frames before a stream counts as stuck. Real streams
    bring frames at every call or two. */
constexpr int maxIdleCalls = 64;

juce::String nameOf (const juce::File& file) { return file.getFullPathName(); }

// Puts the path into errors raised while opening, which renderFile's helpers pass on as they are.
// The `read` methods throw bare messages instead, because renderFile puts the path before those;
// using this there would name the file twice.
[[noreturn]] void refuse (const juce::File& file, const juce::String& why) { throw InputError { nameOf (file) + ": " + why }; }

void checkCommon (const juce::File& file, double rate, int channels)
{
    if (channels < 1 || channels > 2)
        refuse (file, "has " + juce::String (channels) + " channels; ZA Quelm takes mono or stereo");
    // Written as a negated range so that a rate that is not a number is refused too: both
    // comparisons are false for it.
    if (! (rate >= RenderInput::minRate && rate <= RenderInput::maxRate))
        refuse (file, "sample rate " + juce::String::formatted ("%.0f", rate) + " Hz is outside 8 to 768 kHz");
}

//==============================================================================
/** The chunk layout of a RIFF/RF64 WAV or an AIFF/AIFC file, as far as the file really goes. */
struct PcmLayout
{
    // The part that is handed to the writer, with positions counted in bytes from the start of the
    // input file.
    ContainerLayout container;
    // What the sample chunk's header says against what the file holds: a chunk of 1000 bytes cut
    // off after 600 gives 1000 and 600.
    juce::int64 claimedBytes = 0, presentBytes = 0;
    // Stays -1 for AIFF, which has no such field.
    int blockAlign = -1;                               // from a WAV fmt chunk
    int channels = 0;                                  // from the fmt or COMM chunk
    // -1 means that no usable format chunk was found, and PcmInput refuses the file.
    juce::int64 formatChunk = -1, formatChunkSize = 0; // the fmt or COMM chunk, header included
    bool aifc = false;
    bool knownEncoding = false;   // a sample encoding the renderer writes back
    juce::String damagedMetadata; // a chunk after the samples that runs past the end of the file
};

// Steps from chunk header to chunk header, reading only the few fields needed. It refuses nothing
// itself: what is missing shows as `dataStart` not above zero, `formatChunk` at -1 or
// `knownEncoding` false, and PcmInput decides on those.
PcmLayout scanChunks (juce::InputStream& in, bool isWav)
{
    using Encoding = ContainerLayout::Encoding;
    PcmLayout layout;
    auto& c = layout.container;
    c.isWav = isWav;
    const auto fileSize = in.getTotalLength();
    // Sizes are unsigned 32-bit numbers kept in 64 bits: 0xFFFFFFFF must read as 4294967295, not
    // as -1, which would move the walk backwards.
    const auto readSize = [&]
    { return isWav ? (juce::int64) (juce::uint32) in.readInt() : (juce::int64) (juce::uint32) in.readIntBigEndian(); };
    in.setPosition (0);
    char magic[12] {};
    in.read (magic, 12);
    c.rf64 = std::memcmp (magic, "RF64", 4) == 0 || std::memcmp (magic, "BW64", 4) == 0;
    const bool aifc = ! isWav && std::memcmp (magic + 8, "AIFC", 4) == 0;
    layout.aifc = aifc;
    juce::int64 rf64DataSize = -1;
    int formatTag = 0, bits = 0;
    // A plain AIFF has no compression field, so this default makes it big-endian integers below.
    char compression[4] = { 'N', 'O', 'N', 'E' };

    juce::int64 pos = 12;
    // Starts after the 12-byte file header. Each chunk moves on by at least its 8-byte header, so
    // the walk ends; the cap bounds the work on a file made of countless tiny chunks.
    for (int chunks = 0; chunks < 100000 && pos + 8 <= fileSize; ++chunks)
    {
        in.setPosition (pos);
        char id[4] {};
        in.read (id, 4);
        const auto size = readSize();
        const auto payload = pos + 8;
        const auto is = [&] (const char* name) { return std::memcmp (id, name, 4) == 0; };
        // Only chunks after the samples are noted here. The next position then lies past the end
        // of the file, so the loop stops and there is at most one such note.
        if (c.dataStart > 0 && payload + size > fileSize)
            layout.damagedMetadata = juce::String (id, 4).trim() + " claims " + juce::String (size) + " bytes";
        // The size asked for covers the two 64-bit numbers read here.
        if (isWav && is ("ds64") && size >= 16)
        {
            c.ds64Payload = payload;
            in.readInt64(); // RIFF size
            rf64DataSize = in.readInt64();
        }
        else if (isWav && is ("fmt ") && size >= 16)
        {
            // Tag and channel count come first; the jump to byte 12 passes over the sample rate
            // and byte rate to the block alignment and the bit depth.
            layout.formatChunk = pos;
            layout.formatChunkSize = 8 + size;
            formatTag = (juce::uint16) in.readShort();
            layout.channels = (juce::uint16) in.readShort();
            in.setPosition (payload + 12);
            layout.blockAlign = (int) (juce::uint16) in.readShort();
            bits = (juce::uint16) in.readShort();
            // The extensible form keeps the real encoding in its sub-format, at byte 24: tag
            // 0xFFFE with a sub-format starting with 3 is handled as tag 3, float. Without this
            // step it would count as unknown.
            if (formatTag == 0xFFFE && size >= 26)
            {
                in.setPosition (payload + 24);
                formatTag = (juce::uint16) in.readShort(); // the sub-format's first two bytes
            }
        }
        else if (isWav && is ("fact") && size >= 4)
            c.factPayload = payload;
        else if (isWav && (is ("PEAK") || is ("levl") || is ("MD5 ")))
            c.staleChunks.push_back (pos);
        else if (! isWav && is ("COMM") && size >= 18)
        {
            // Within COMM the channel count is at byte 0, the frame count at 2, the bit depth at 6
            // and, in AIFC only, the compression type at 18, after the 10-byte sample rate. Hence
            // the sizes of 18 and 22 that are asked for.
            layout.formatChunk = pos;
            layout.formatChunkSize = 8 + size;
            c.commFrames = payload + 2;
            layout.channels = (juce::uint16) in.readShortBigEndian();
            in.setPosition (payload + 6);
            bits = (juce::uint16) in.readShortBigEndian();
            if (aifc && size >= 22)
            {
                in.setPosition (payload + 18);
                in.read (compression, 4);
            }
        }
        else if (c.dataStart <= 0 && is (isWav ? "data" : "SSND"))
        {
            juce::int64 start = payload, claimed = size;
            // RF64 fills the 32-bit field with ones and keeps the true size in ds64. That works
            // only if ds64 came earlier in the file; otherwise the field is taken as it stands.
            if (isWav && c.rf64 && size == 0xFFFFFFFF && rf64DataSize >= 0)
                claimed = rf64DataSize;
            if (! isWav)
            {
                // SSND begins with an offset and a block size, 4 bytes each, and the samples
                // follow after `offset` more bytes. With a size of 1008 and offset 0, the samples
                // start 8 bytes into the payload and 1000 bytes are claimed.
                const auto offset = (juce::int64) (juce::uint32) in.readIntBigEndian();
                c.ssndExtra = 8 + offset;
                start = payload + 8 + offset;
                claimed = std::max<juce::int64> (0, size - 8 - offset);
            }
            c.dataStart = start;
            c.dataSizeField = pos + 4;
            layout.claimedBytes = claimed;
            // Limited at both ends: never more than claimed, and zero where an offset puts the
            // start past the end of the file.
            layout.presentBytes = juce::jlimit<juce::int64> (0, claimed, fileSize - start);
            // Chunks start at even positions, so an odd size is followed by a pad byte: 1001 bytes
            // take up 1002.
            const auto chunkSize = claimed + c.ssndExtra;
            c.dataChunkEnd = payload + chunkSize + (chunkSize & 1);
            c.complete = c.dataChunkEnd <= fileSize;
            // Nothing can follow samples that run to the end of the file or past it.
            if (! c.complete)
                break; // the framework reads the first data chunk too
            // The general step at the loop's end would use the 32-bit `size`, which for RF64 may
            // be only the marker; this end was worked out from the true size.
            pos = c.dataChunkEnd;
            continue;
        }
        pos = payload + size + (size & 1);
    }

    c.bits = bits;
    if (isWav)
    {
        // WAV holds 8-bit samples unsigned and wider integers signed, so the depth decides where
        // the tag does not say float.
        c.encoding = formatTag == 3 ? Encoding::littleFloat : bits == 8 ? Encoding::unsignedInt : Encoding::littleInt;
        // Float is accepted at 32 bits only; a 64-bit float file is refused by PcmInput.
        layout.knownEncoding = formatTag == 1 || (formatTag == 3 && bits == 32);
    }
    else
    {
        // AIFC names its encoding by four letters: "sowt" is little-endian integers, "NONE" and
        // "twos" big-endian ones. The float types count only if the depth agrees.
        const auto compressed = [&] (const char* name) { return std::memcmp (compression, name, 4) == 0; };
        layout.knownEncoding = true;
        if (compressed ("NONE") || compressed ("twos"))
            c.encoding = Encoding::bigInt;
        else if (compressed ("sowt"))
            c.encoding = Encoding::littleInt;
        else if ((compressed ("fl32") || compressed ("FL32")) && bits == 32)
            c.encoding = Encoding::bigFloat;
        else
            layout.knownEncoding = false;
    }
    return layout;
}

/** What the framework's reader is given of a WAV or AIFF file: a minimal container of the file's
    own format chunk and its samples as they lie in the file, and nothing else. Its readers parse
    every metadata chunk they know with counts taken from the file, slowly or wrongly when those are
    damaged; the renderer copies metadata itself and needs them only for the samples. */
class CleanContainer final : public juce::InputStream
{
public:
    // Builds the small header in memory first, with the total left at zero, then fills that in
    // once the header's size is known. A WAV with a 16-byte format chunk gets 12 + 24 + 8 = 44
    // bytes of header; with 1000 bytes of samples the total is 44 + 1000 - 8 = 1036.
    CleanContainer (const juce::File& file, const PcmLayout& layout, bool isWav) : samples (file)
    {
        juce::MemoryOutputStream h (header, false);
        // WAV numbers are little-endian, AIFF numbers big-endian.
        const auto put32 = [&] (juce::int64 v)
        {
            if (isWav)
                h.writeInt ((int) (juce::uint32) v);
            else
                h.writeIntBigEndian ((int) (juce::uint32) v);
        };
        juce::MemoryBlock format;
        {
            juce::FileInputStream in (file);
            in.setPosition (layout.formatChunk);
            in.readIntoMemoryBlock (format, (::ssize_t) layout.formatChunkSize);
        }
        const auto dataBytes = layout.presentBytes;
        // Close to 4 GB the 32-bit sizes no longer fit, so the header switches to RF64; the margin
        // leaves room for the header itself.
        const bool big = isWav && dataBytes + 64 + (juce::int64) format.getSize() > 0xFFFFFFF0;
        h.write (isWav ? (big ? "RF64" : "RIFF") : "FORM", 4);
        put32 (0); // the total, below
        h.write (isWav ? "WAVE" : (layout.aifc ? "AIFC" : "AIFF"), 4);
        if (big)
        {
            // The 28 bytes are three 64-bit numbers (total, data size, sample count) and a 32-bit
            // table length. The total is filled in below.
            h.write ("ds64", 4);
            h.writeInt (28);
            h.writeInt64 (0);
            h.writeInt64 (dataBytes);
            h.writeInt64 (0);
            h.writeInt (0);
        }
        h.write (format.getData(), format.getSize());
        if (format.getSize() & 1)
            h.writeByte (0);
        h.write (isWav ? "data" : "SSND", 4);
        // AIFF counts the offset and block size fields as part of the chunk, hence 8 more.
        put32 (big ? 0xFFFFFFFF : dataBytes + (isWav ? 0 : 8));
        if (! isWav)
        {
            // Zero whatever the file had: `dataStart` already points past the original offset.
            put32 (0); // offset
            put32 (0); // block size
        }
        // Trims the memory block to the bytes written. Its size is used from here on as the place
        // where the samples begin, so spare room at its end would shift them.
        h.flush();
        const auto total = (juce::int64) header.getSize() + dataBytes - 8;
        auto* bytes = static_cast<std::uint8_t*> (header.getData());
        // Bytes 4 to 7 hold the total, lowest byte first for WAV and highest first for AIFF: 1036
        // becomes 0C 04 00 00 or 00 00 04 0C.
        for (int k = 0; k < 4; ++k)
            bytes[4 + k] = big ? 0xFF : (std::uint8_t) ((juce::uint64) total >> (8 * (isWav ? k : 3 - k)));
        // Byte 20 is the first field of ds64: 12 bytes of file header, then 8 of chunk header.
        if (big)
            for (int k = 0; k < 8; ++k) // the RIFF size in ds64
                bytes[20 + k] = (std::uint8_t) ((juce::uint64) total >> (8 * k));
        dataStart = layout.container.dataStart;
        length = (juce::int64) header.getSize() + dataBytes;
    }

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    juce::int64 getPosition() override { return position; }
    // A position outside the stream is moved to its nearest end, so `position` stays within 0 and
    // `length`.
    bool setPosition (juce::int64 p) override
    {
        position = juce::jlimit<juce::int64> (0, length, p);
        return true;
    }
    // One call may take its first bytes from the header and the rest from the file, hence the
    // loop. A file that fails or ends early gives a short count.
    int read (void* dest, int bytes) override
    {
        auto* out = static_cast<char*> (dest);
        int done = 0;
        const auto headerSize = (juce::int64) header.getSize();
        while (done < bytes && position < length)
        {
            int n;
            if (position < headerSize)
            {
                n = (int) std::min<juce::int64> (bytes - done, headerSize - position);
                std::memcpy (out + done, static_cast<const char*> (header.getData()) + position, (size_t) n);
            }
            else
            {
                // The byte just after the header is the first sample byte: position `headerSize`
                // maps to `dataStart`. The seek is repeated each round because `position` may have
                // been set anew.
                if (! samples.setPosition (dataStart + position - headerSize))
                    break;
                n = samples.read (out + done, (int) std::min<juce::int64> (bytes - done, length - position));
                if (n <= 0)
                    break;
            }
            done += n;
            position += n;
        }
        return done;
    }

private:
    juce::FileInputStream samples;
    juce::MemoryBlock header;
    juce::int64 dataStart = 0, length = 0, position = 0;
};

/** WAV and AIFF through the framework's readers, bounded by the data really in the file. */
class PcmInput final : public RenderInput
{
public:
    // `kind` has to be set first, as createFormat chooses by it. The file is scanned and its
    // channels checked before the framework sees anything; the reader's own figures are then
    // compared with the scan, and a disagreement refuses the file instead of rendering it wrongly.
    PcmInput (const juce::File& f, Kind k, juce::StringArray& warnings) : file (f)
    {
        kind = k;
        auto stream = std::make_unique<juce::FileInputStream> (file);
        if (! stream->openedOk())
            refuse (file, "cannot be opened: " + stream->getStatus().getErrorMessage());
        layout = scanChunks (*stream, kind == Kind::wav);
        stream->setPosition (0);
        // Before the framework's reader sees the header: it builds a channel layout for any
        // channel count and goes wrong on hundreds of them.
        if (layout.channels < 1 || layout.channels > 2)
            refuse (file, "has " + juce::String (layout.channels) + " channels; ZA Quelm takes mono or stereo");

        std::unique_ptr<juce::AudioFormat> format = createFormat();
        if (layout.container.dataStart <= 0 || layout.formatChunk < 0)
            refuse (file, "cannot read: damaged " + format->getFormatName() + " header");
        // The reader takes over the container, and `true` has it deleted also when no reader can
        // be made.
        reader.reset (format->createReaderFor (new CleanContainer (file, layout, kind == Kind::wav), true));
        if (reader == nullptr)
            refuse (file, "cannot read: damaged " + format->getFormatName() + " header");

        sampleRate = reader->sampleRate;
        channels = (int) reader->numChannels;
        bitsPerSample = (int) reader->bitsPerSample;
        checkCommon (file, sampleRate, channels);
        const auto bits = bitsPerSample;
        if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
            refuse (file, juce::String (bits) + "-bit samples are not a depth " + format->getFormatName() + " can hold");
        // At least 1 after the checks above, so the divisions below are sound. Stereo at 24 bits
        // gives 6.
        const int frameBytes = channels * bits / 8;
        // Catches samples stored in wider slots: 24-bit stereo in 4-byte slots has an alignment of
        // 8, not 6, and would be read out of step.
        if (kind == Kind::wav && layout.blockAlign != frameBytes)
            refuse (file,
                    "block alignment " + juce::String (layout.blockAlign) + " does not fit " + juce::String (channels) + " channel(s) of "
                        + juce::String (bits) + " bits");
        if (! layout.knownEncoding || layout.container.bits != bits)
            refuse (file, "cannot read: an unknown sample encoding");
        layout.container.channels = channels;

        // Whole frames only: 1001 bytes of 16-bit stereo are 250 frames, and the odd byte is left
        // out.
        const auto present = layout.presentBytes / frameBytes;
        // The smaller of the two counts, so that `read` never asks for frames the file does not
        // hold.
        length = std::min<juce::int64> (std::max<juce::int64> (0, reader->lengthInSamples), present);
        if (layout.claimedBytes > layout.presentBytes)
            warnings.add (nameOf (file) + ": the data chunk claims " + juce::String (layout.claimedBytes / frameBytes)
                          + " frames but the file holds " + juce::String (present) + "; rendering those");
        if (layout.damagedMetadata.isNotEmpty())
            warnings.add (nameOf (file) + ": damaged metadata after the samples (" + layout.damagedMetadata
                          + ", past the end of the file); copied as it was");
        expectedLength = length;
    }

    int read (juce::AudioBuffer<float>& dest, int offset, int frames) override
    {
        const auto n = (int) std::min<juce::int64> (frames, length - position);
        if (n <= 0)
            return 0;
        // The second channel is asked for only in stereo. `position` moves on only after a read
        // that worked.
        if (! reader->read (&dest, offset, n, position, true, channels > 1))
            throw InputError { "read error" };
        position += n;
        return n;
    }

    // Works from the original file and its layout, not from the reduced container that the reader
    // was given.
    std::unique_ptr<RenderOutput> createOutput (std::unique_ptr<juce::OutputStream> stream) const override
    {
        return makeContainerCopy (file, layout.container, std::move (stream));
    }

private:
    juce::File file;
    PcmLayout layout;
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::int64 length = 0, position = 0;
};

//==============================================================================
/** Frames a decoder has delivered and the renderer has not taken yet. */
struct Reservoir
{
    // One list per channel, all of equal length; `start` is the first frame not yet taken and
    // counts for all of them.
    std::vector<std::vector<float>> channels;
    size_t start = 0;

    size_t available() const { return channels.empty() ? 0 : channels[0].size() - start; }

    // Gives what it has, up to `frames`, and the caller asks again for the rest. A decoded block
    // of 4096 frames serves eight calls of 512.
    int take (juce::AudioBuffer<float>& dest, int offset, int frames)
    {
        const auto n = (int) std::min<size_t> ((size_t) frames, available());
        for (size_t c = 0; c < channels.size(); ++c)
            std::memcpy (dest.getWritePointer ((int) c, offset), channels[c].data() + start, (size_t) n * sizeof (float));
        start += (size_t) n;
        // Emptied only once everything is taken, which avoids moving samples at each call; `clear`
        // keeps the memory for the next block.
        if (available() == 0)
        {
            for (auto& c : channels)
                c.clear();
            start = 0;
        }
        return n;
    }
};

/** FLAC through libFLAC directly: the framework's reader pads with silence up to whatever length
    the stream header claims, and seeks again and again through damaged frames. */
class FlacInput final : public RenderInput
{
public:
    // Decodes the metadata only. The callbacks fill in rate, channels, depth and blocks through
    // the `this` pointer given to the decoder, so the object must stay where it is.
    FlacInput (const juce::File& f, juce::StringArray& warnings) : file (f), owned (FLAC__stream_decoder_new()), decoder (owned.get())
    {
        kind = Kind::flac;
        if (decoder == nullptr)
            refuse (file, "cannot start the FLAC decoder");
        FLAC__stream_decoder_set_md5_checking (decoder, false);
        // By default libFLAC reports only the stream's basic data; tags, pictures and the rest
        // have to be asked for.
        FLAC__stream_decoder_set_metadata_respond_all (decoder);
        if (FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), writeCallback, metadataCallback, errorCallback,
                                            this)
            != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            refuse (file, "cannot be opened");
        // A damaged metadata block alone is forgiven, since the sound may be whole. Any other
        // error, or a stream without its basic data, refuses the file.
        if (! FLAC__stream_decoder_process_until_end_of_metadata (decoder) || ! sawStreamInfo
            || (decodeError.isNotEmpty() && ! badMetadata))
            refuse (file,
                    "cannot read: not a FLAC stream, or a damaged one"
                        + (decodeError.isNotEmpty() ? " (" + decodeError + ")" : juce::String()));
        if (badMetadata)
        {
            warnings.add (nameOf (file) + ": a damaged metadata block was left out");
            // Needed before the first `read`, which takes any text here for corrupt audio.
            decodeError.clear();
        }

        checkCommon (file, sampleRate, channels);
        if (bitsPerSample < 4 || bitsPerSample > 32)
            refuse (file, juce::String (bitsPerSample) + "-bit samples are not a depth FLAC can hold");
        // Done before any audio is decoded, as writeCallback appends to these lists by channel
        // number.
        reservoir.channels.resize ((size_t) channels);
        // The header's count bounded by what the file's size could hold (at most 32:1 compression).
        const auto bound = file.getSize() * 32 / std::max (1, channels * bitsPerSample / 8);
        // A count of 0 means unknown in FLAC. For 16-bit stereo in 1000000 bytes the bound is
        // 1000000 * 32 / 4 = 8000000 frames; a higher claim makes the expected length unknown but
        // does not stop the render.
        expectedLength = claimedLength > 0 && claimedLength <= bound ? claimedLength : -1;
    }

    std::unique_ptr<RenderOutput> createOutput (std::unique_ptr<juce::OutputStream> stream) const override
    {
        // Plain pointers for the call; `blocks` keeps the ownership.
        std::vector<FLAC__StreamMetadata*> list;
        for (const auto& block : blocks)
            list.push_back (block.get());
        return makeFlacOutput (std::move (stream), sampleRate, channels, bitsPerSample, list);
    }

    // Fills the whole request unless the stream ends, draining the reservoir before decoding more.
    // The end is looked for only when the reservoir is empty, so the last decoded frames are still
    // delivered.
    int read (juce::AudioBuffer<float>& dest, int offset, int frames) override
    {
        int got = 0, idle = 0;
        while (got < frames)
        {
            if (reservoir.available() > 0)
            {
                got += reservoir.take (dest, offset + got, frames - got);
                idle = 0;
                continue;
            }
            if (FLAC__stream_decoder_get_state (decoder) == FLAC__STREAM_DECODER_END_OF_STREAM)
                break;
            const bool ok = FLAC__stream_decoder_process_single (decoder);
            // Looked at before `ok`, because the decoder may report a damaged frame and still
            // return success; the callback's text also says more than the decoder's state.
            if (decodeError.isNotEmpty())
                throw InputError { "corrupt FLAC data (" + decodeError + ")" };
            if (! ok)
                throw InputError { juce::String ("FLAC decoder failed: ")
                                   + FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state (decoder)] };
            // Counts calls in a row that brought nothing, and starts again whenever frames arrive,
            // so metadata between frames does no harm but an endless loop is cut off.
            if (reservoir.available() == 0 && ++idle > maxIdleCalls)
                throw InputError { "the FLAC decoder makes no progress" };
        }
        return got;
    }

private:
    static FLAC__StreamDecoderWriteStatus writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                         const FLAC__int32* const buffer[], void* client)
    {
        auto& self = *static_cast<FlacInput*> (client);
        // The reservoir and the scale are set up for one channel count and depth, so a frame that
        // differs cannot be stored.
        if ((int) frame->header.channels != self.channels || (int) frame->header.bits_per_sample != self.bitsPerSample)
        {
            self.decodeError = "a frame changes the channel count or bit depth";
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        // Full scale becomes 1.0: at 16 bits the factor is 1/32768, so -32768 gives -1.0 and 32767
        // just under 1.0. The shift is unsigned so that 32 bits work as well.
        const auto scale = 1.0f / (float) (1u << (self.bitsPerSample - 1));
        for (int c = 0; c < self.channels; ++c)
        {
            auto& out = self.reservoir.channels[(size_t) c];
            for (unsigned i = 0; i < frame->header.blocksize; ++i)
                out.push_back ((float) buffer[c][i] * scale);
        }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadataCallback (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client)
    {
        // The block belongs to the decoder and is valid only during this call, so blocks to keep
        // are cloned, in the order they come.
        auto& self = *static_cast<FlacInput*> (client);
        if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
        {
            const auto& info = metadata->data.stream_info;
            self.sampleRate = info.sample_rate;
            self.channels = (int) info.channels;
            self.bitsPerSample = (int) info.bits_per_sample;
            self.claimedLength = (juce::int64) info.total_samples;
            self.sawStreamInfo = true;
        }
        // Everything else that describes the recording rather than the stream's layout is kept;
        // seek tables and padding are rebuilt by the encoder.
        else if (metadata->type != FLAC__METADATA_TYPE_SEEKTABLE && metadata->type != FLAC__METADATA_TYPE_PADDING)
            if (auto* copy = FLAC__metadata_object_clone (metadata))
                self.blocks.emplace_back (copy);
    }

    // Exceptions must not pass through the C library, so the error is stored here and thrown by
    // the constructor or `read` once the decoder has returned.
    static void errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client)
    {
        auto& self = *static_cast<FlacInput*> (client);
        // The first error is kept, as later ones often only follow from it. This also means that
        // `badMetadata` is set only when damaged metadata was the first thing to go wrong.
        if (self.decodeError.isNotEmpty())
            return;
        switch (status)
        {
            case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:
                self.decodeError = "lost sync: data missing or damaged";
                break;
            case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:
                self.decodeError = "a damaged frame header";
                break;
            case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
                self.decodeError = "a frame fails its checksum";
                break;
            case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA:
                self.decodeError = "a damaged metadata block";
                self.badMetadata = true;
                break;
            default:
                self.decodeError = FLAC__StreamDecoderErrorStatusString[status];
                break;
        }
    }

    // Owned through their deleters, so that a refusal in the constructor leaves nothing behind.
    struct DecoderDeleter
    {
        void operator() (FLAC__StreamDecoder* d) const { FLAC__stream_decoder_delete (d); }
    };
    struct BlockDeleter
    {
        void operator() (FLAC__StreamMetadata* b) const { FLAC__metadata_object_delete (b); }
    };
    juce::File file;
    // Declared before `decoder`, which takes its value from it: members are initialised in the
    // order of declaration.
    std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> owned;
    FLAC__StreamDecoder* decoder = nullptr;
    Reservoir reservoir;
    juce::String decodeError;
    bool sawStreamInfo = false, badMetadata = false;
    std::vector<std::unique_ptr<FLAC__StreamMetadata, BlockDeleter>> blocks;
};

//==============================================================================
/** Ogg Vorbis through libvorbisfile, ending where the decoder has no more frames. */
class VorbisInput final : public RenderInput
{
public:
    // Reads the headers and refuses what cannot be rendered. `open` is set only after ov_fopen has
    // succeeded, so that the destructor does not clear a handle that was never set up.
    explicit VorbisInput (const juce::File& file)
    {
        kind = Kind::vorbis;
        if (ov_fopen (file.getFullPathName().toRawUTF8(), &handle.vf) != 0)
            refuse (file, "cannot read: not an Ogg Vorbis stream, or a damaged one");
        handle.open = true;
        const auto* info = ov_info (&vf, -1);
        if (info == nullptr)
            refuse (file, "cannot read: damaged Ogg Vorbis header");
        sampleRate = (double) info->rate;
        channels = info->channels;
        bitsPerSample = 16; // what the framework reports for Vorbis; the writer ignores it
        checkCommon (file, sampleRate, channels);
        // The library answers with a negative number where it cannot tell the total; that becomes
        // 0, for unknown.
        claimedLength = std::max<juce::int64> (0, ov_pcm_total (&vf, -1));
        nominalBitrate = info->bitrate_nominal;
        // Each comment is taken by its stated length, as the format does not rely on a closing
        // zero.
        if (const auto* tags = ov_comment (&vf, -1))
            for (int i = 0; i < tags->comments; ++i)
                comments.add (juce::String::fromUTF8 (tags->user_comments[i], tags->comment_lengths[i]));
        // Bounded like the FLAC count, here at 64 frames per byte: a file of 1000000 bytes can
        // claim up to 64000000 frames before the claim is disregarded.
        expectedLength = claimedLength > 0 && claimedLength <= file.getSize() * 64 ? claimedLength : -1;
    }

    std::unique_ptr<RenderOutput> createOutput (std::unique_ptr<juce::OutputStream> stream) const override
    {
        return makeVorbisOutput (std::move (stream), sampleRate, channels, nominalBitrate, comments);
    }

    int read (juce::AudioBuffer<float>& dest, int offset, int frames) override
    {
        int got = 0;
        // One call often returns fewer frames than asked for, so the loop goes on until the
        // request is full or the stream ends.
        while (got < frames)
        {
            float** pcm = nullptr;
            int section = 0;
            const auto n = ov_read_float (&vf, &pcm, frames - got, &section);
            if (n == 0)
                break;
            if (n < 0)
                throw InputError { n == OV_HOLE ? "corrupt Ogg Vorbis data (a gap in the stream)" : "corrupt Ogg Vorbis data" };
            // Checked before the copy: in a chained stream the next section may have fewer
            // channels, and `pcm` would then have no second one to read. Sections of the same
            // format simply follow one another.
            const auto* info = ov_info (&vf, section);
            if (info == nullptr || info->channels != channels || (double) info->rate != sampleRate)
                throw InputError { "a chained Ogg Vorbis stream changes its channel count or rate" };
            // The samples lie in the decoder's own memory, which the next call reuses, so they are
            // copied at once.
            for (int c = 0; c < channels; ++c)
                std::memcpy (dest.getWritePointer (c, offset + got), pcm[c], (size_t) n * sizeof (float));
            got += (int) n;
        }
        return got;
    }

private:
    // Closed by its own destructor, so that a refusal in the constructor leaves nothing open.
    struct OpenFile
    {
        OggVorbis_File vf {};
        bool open = false;
        ~OpenFile()
        {
            // Also closes the file that ov_fopen opened.
            if (open)
                ov_clear (&vf);
        }
    };
    OpenFile handle;
    // Refers into `handle`, so it has to be declared after it.
    OggVorbis_File& vf = handle.vf;
    long nominalBitrate = 0;
    juce::StringArray comments;
};
} // namespace

//==============================================================================
std::unique_ptr<RenderInput> RenderInput::open (const juce::File& file, juce::StringArray& warnings)
{
    if (! file.existsAsFile())
        throw InputError { "no such file: " + nameOf (file) };
    // Zeroed, so that a file shorter than 12 bytes matches none of the marks below.
    char head[12] {};
    {
        juce::FileInputStream in (file);
        if (! in.openedOk())
            refuse (file, "cannot be opened: " + in.getStatus().getErrorMessage());
        in.read (head, sizeof (head));
    }
    const auto is = [&] (int at, const char* text) { return std::memcmp (head + at, text, std::strlen (text)) == 0; };

    std::unique_ptr<RenderInput> input;
    // Chosen by content, whatever the file's extension says. A leading "ID3" is tried as FLAC
    // because some FLAC files carry such a tag in front, which libFLAC skips; another kind of file
    // with that tag is refused by FlacInput.
    if ((is (0, "RIFF") || is (0, "RF64") || is (0, "BW64")) && is (8, "WAVE"))
        input = std::make_unique<PcmInput> (file, Kind::wav, warnings);
    else if (is (0, "FORM") && (is (8, "AIFF") || is (8, "AIFC")))
        input = std::make_unique<PcmInput> (file, Kind::aiff, warnings);
    else if (is (0, "fLaC") || is (0, "ID3"))
        input = std::make_unique<FlacInput> (file, warnings);
    else if (is (0, "OggS"))
        input = std::make_unique<VorbisInput> (file);
    else
        refuse (file, "cannot read: not an audio file of a known format");
    return input;
}

std::unique_ptr<juce::AudioFormat> RenderInput::createFormat() const
{
    // Relies on `kind`, which each input's constructor sets before anything else.
    switch (kind)
    {
        case Kind::wav:
            return std::make_unique<juce::WavAudioFormat>();
        case Kind::aiff:
            return std::make_unique<juce::AiffAudioFormat>();
        case Kind::flac:
            return std::make_unique<juce::FlacAudioFormat>();
        case Kind::vorbis:
            return std::make_unique<juce::OggVorbisAudioFormat>();
    }
    return nullptr;
}
} // namespace render
