#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

struct OpusEncoder;

namespace orvane {

// 48 kHz stereo audio as an Ogg Opus stream (RFC 7845): a logical stream of identification
// header, comment header (with the title) and 20 ms audio packets, written page by page to
// `sink`. `startStream` ends the current logical stream and begins a new chained one, which
// is how a new title reaches players. One thread.
class OggOpusEncoder {
public:
    using PageSink = std::function<bool(std::span<const unsigned char>)>;
    static constexpr std::size_t kFrameSamples = 960;  // 20 ms

    OggOpusEncoder(int bitrate, PageSink sink);
    ~OggOpusEncoder();
    OggOpusEncoder(const OggOpusEncoder&) = delete;
    OggOpusEncoder& operator=(const OggOpusEncoder&) = delete;

    // Ends the current logical stream (if any) and writes the headers of a new one.
    bool startStream(const std::string& title);
    // Encodes one 20 ms frame of interleaved stereo samples; false when the sink failed.
    bool encode(std::span<const float> interleaved);

private:
    bool writePacket(const unsigned char* data, long size, bool beginning, bool end, std::int64_t granule, bool flush);
    bool finishStream();

    struct Stream;
    OpusEncoder* encoder_ = nullptr;
    Stream* stream_ = nullptr;
    PageSink sink_;
    int preSkip_ = 0;
    std::int64_t granule_ = 0;
    std::int64_t packetNumber_ = 0;
    int serial_ = 0;
};

}  // namespace orvane
