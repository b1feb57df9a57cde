/*
 * Turns 20 ms blocks of stereo floats into Opus packets, packs them into Ogg pages and hands the
 * page bytes to a callback. startStream() has to succeed before encode() accepts audio, and
 * calling it again closes the open logical stream and chains a new one. All packets, headers
 * included, go through writePacket(), which numbers them and passes a sink failure back as false.
 * The granule position and packet number restart with each logical stream, while one Opus encoder
 * serves them all.
 */
#include "Audio/OggOpusEncoder.h"

#include <ogg/ogg.h>
#include <opus/opus.h>

#include <random>
#include <vector>

#include "Shell/Error.h"

namespace orvane {

struct OggOpusEncoder::Stream {
    ogg_stream_state state{};
};

namespace {

// Lowest byte first whatever the host's byte order: 48000 (0xBB80) becomes 80 BB 00 00.
void appendLE32(std::vector<unsigned char>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// A 32-bit byte count, then the text with no terminating zero.
void appendText(std::vector<unsigned char>& out, const std::string& text) {
    appendLE32(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

OggOpusEncoder::OggOpusEncoder(int bitrate, PageSink sink) : sink_(std::move(sink)) {
    int error = OPUS_OK;
    encoder_ = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
    if (error != OPUS_OK || encoder_ == nullptr) {
        throw Error("NetworkOutput", error, std::string("Could not create the Opus encoder: ") + opus_strerror(error));
    }
    opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(bitrate));
    opus_encoder_ctl(encoder_, OPUS_SET_COMPLEXITY(5));  // about a tenth of the cost of 10, no audible loss here
    opus_int32 lookahead = 0;
    opus_encoder_ctl(encoder_, OPUS_GET_LOOKAHEAD(&lookahead));
    // A decoder drops this many samples at the start of a stream, so the value goes into each
    // identification header.
    preSkip_ = lookahead;
    // The mask keeps the serial non-negative. startStream() increments it, so neighbouring streams
    // of a chain carry different serials.
    serial_ = static_cast<int>(std::random_device{}() & 0x7fffffff);
}

// Writes nothing to the sink: a stream still open here ends without its end-of-stream page.
OggOpusEncoder::~OggOpusEncoder() {
    if (stream_ != nullptr) {
        ogg_stream_clear(&stream_->state);
        delete stream_;
    }
    opus_encoder_destroy(encoder_);
}

bool OggOpusEncoder::writePacket(const unsigned char* data, long size, bool beginning, bool end, std::int64_t granule,
                                 bool flush) {
    ogg_packet packet{};
    // libogg's field is not const, but ogg_stream_packetin() copies the bytes, so callers may pass
    // local buffers.
    packet.packet = const_cast<unsigned char*>(data);
    packet.bytes = size;
    packet.b_o_s = beginning ? 1 : 0;
    packet.e_o_s = end ? 1 : 0;
    packet.granulepos = granule;
    packet.packetno = packetNumber_++;
    ogg_stream_packetin(&stream_->state, &packet);
    ogg_page page;
    // With `flush`, whatever is buffered leaves at once, even as a small page; without it, packets
    // gather until libogg finds a page full enough. The page points into the stream's own memory,
    // so the sink has to use or copy the bytes before it returns.
    while (flush ? ogg_stream_flush(&stream_->state, &page) : ogg_stream_pageout(&stream_->state, &page)) {
        if (!sink_({page.header, static_cast<std::size_t>(page.header_len)})) return false;
        if (!sink_({page.body, static_cast<std::size_t>(page.body_len)})) return false;
    }
    return true;
}

bool OggOpusEncoder::finishStream() {
    if (stream_ == nullptr) return true;
    // 20 ms of silence with the end-of-stream mark close the logical stream (an Opus packet
    // is never empty).
    const float silence[2 * kFrameSamples] = {};
    unsigned char packet[1500];
    const opus_int32 size = opus_encode_float(encoder_, silence, static_cast<int>(kFrameSamples), packet,
                                              static_cast<opus_int32>(sizeof packet));
    granule_ += static_cast<std::int64_t>(kFrameSamples);
    const bool ok = size > 0 && writePacket(packet, size, false, true, granule_, true);
    // Freed even when the write failed, so encode() then refuses audio until a new startStream().
    ogg_stream_clear(&stream_->state);
    delete stream_;
    stream_ = nullptr;
    return ok;
}

bool OggOpusEncoder::startStream(const std::string& title) {
    if (!finishStream()) return false;
    stream_ = new Stream;
    ogg_stream_init(&stream_->state, ++serial_);
    packetNumber_ = 0;
    granule_ = 0;

    // 19 bytes in all: the 8-byte magic, version 1, 2 channels, then pre-skip (2), input rate (4),
    // gain (2) and mapping family (1). A pre-skip of 312 is written as 38 01.
    std::vector<unsigned char> head{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2};
    head.push_back(static_cast<unsigned char>(preSkip_ & 0xff));
    head.push_back(static_cast<unsigned char>(preSkip_ >> 8));
    appendLE32(head, 48000);
    head.insert(head.end(), {0, 0, 0});  // output gain 0, channel mapping family 0
    if (!writePacket(head.data(), static_cast<long>(head.size()), true, false, 0, true)) return false;

    std::vector<unsigned char> tags{'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
    appendText(tags, opus_get_version_string());
    const std::string comments[] = {"TITLE=" + title, "ARTIST=Orvane"};
    appendLE32(tags, static_cast<std::uint32_t>(std::size(comments)));
    for (const std::string& comment : comments) appendText(tags, comment);
    // Flushed so that audio begins on a fresh page.
    return writePacket(tags.data(), static_cast<long>(tags.size()), false, false, 0, true);
}

// Also false without an open stream or for a block that is not exactly 1,920 floats (960 per
// channel).
bool OggOpusEncoder::encode(std::span<const float> interleaved) {
    if (stream_ == nullptr || interleaved.size() != 2 * kFrameSamples) return false;
    unsigned char packet[1500];
    const opus_int32 size = opus_encode_float(encoder_, interleaved.data(), static_cast<int>(kFrameSamples), packet,
                                              static_cast<opus_int32>(sizeof packet));
    if (size < 0) return false;
    // The granule position counts every decoded sample, the pre-skip included.
    granule_ += static_cast<std::int64_t>(kFrameSamples);
    return writePacket(packet, size, false, false, granule_, false);
}

}  // namespace orvane
