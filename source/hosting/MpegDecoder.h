#pragma once

#include <memory>
#include <string>
#include <vector>

struct mpg123_handle_struct;

namespace kelvo::render
{
// Decodes an MPEG audio file (MPEG-1, 2 and 2.5, Layer I-III) through libmpg123,
// sequentially, as 32-bit float frames.
class MpegDecoder
{
public:
    // Opens and scans the file (exact length). Throws std::runtime_error with a clear
    // one-line reason if it is not decodable MPEG audio at all (no frames, or frames
    // in less than a fifth of it). The format is that of the first run of four
    // frames in a row: damaged data can pass for a frame or two of any format.
    explicit MpegDecoder (const std::string& path);
    ~MpegDecoder();

    MpegDecoder (const MpegDecoder&) = delete;
    MpegDecoder& operator= (const MpegDecoder&) = delete;

    double sampleRate() const;
    int channels() const;   // 1 or 2
    // After the scan; frames per channel. Exact for a well-formed stream; for one
    // that joins streams of different formats, read() may end up to a frame off it.
    long long lengthInFrames() const;
    // How much of the file (between its tags) reads as frames of the stream, 0 to 1.
    double frameShare() const { return frameShareOfFile; }

    // Fills up to `frames` planar frames: out[c][i] for c < channels().
    // Returns the number of frames produced; 0 at the end. Never throws on damaged data:
    // damaged or undecodable stretches are skipped (decoding resyncs) and counted.
    long long read (float* const* out, long long frames);

    // Seeks to an absolute frame (for a reader that is asked for an earlier/later position); returns success.
    // Positions past a part left out (see warnings()) are off by that part's length.
    bool seek (long long frame);

    // What was skipped, for a warning the tool prints once at the end, e.g.
    // "skipped 3 damaged stretches (4179 bytes) of the MP3 stream"; empty if nothing.
    // Junk, damage and parts in another rate, channel count or layer (left out) are
    // found for the whole file when it is opened; a decoding error once read() meets it.
    std::vector<std::string> warnings() const;

private:
    void decodeNextFrame();
    bool isStreamFrame() const;

    std::string path;
    std::unique_ptr<mpg123_handle_struct, void (*) (mpg123_handle_struct*)> handle { nullptr, nullptr };
    long rate = 0;
    int channelCount = 0;
    int layer = 3;
    long long length = 0;
    bool lengthIsEstimate = false;

    // Decoding: the last MPEG frame as libmpg123 holds it (interleaved), and
    // the format it is in; frames in another format are left out.
    const float* pending = nullptr;
    long long pendingFrames = 0;
    long currentRate = 0;
    int currentChannels = 0;
    long long audioFrom = 0;   // the byte offset of the first frame to keep
    long long position = 0;
    bool finished = false;
    std::string stopReason;

    // What the file holds besides the stream, found when it is opened.
    long long leadingJunk = 0;    // after an ID3v2 tag, before the first frame
    long long trailingJunk = 0;   // after the last frame, before ID3v1 / APEv2 tags
    long long damagedStretches = 0;
    long long damagedBytes = 0;
    double frameShareOfFile = 0.0;
    double otherSeconds = 0.0;   // audio in another rate, channel count or layer
    std::string otherFormat;     // the first such, e.g. "MP3, 22050 Hz, mono"
};
}
