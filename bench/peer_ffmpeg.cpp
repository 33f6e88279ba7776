// FFmpeg's PCX decoder and encoder through libavcodec: a packet holding the
// file's bytes to a frame, and a frame holding the raster to a packet.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/avutil.h>
#include <libavutil/imgutils.h>
}

#include <cstring>
#include <memory>
#include <vector>

#include "peer_codecs.h"

namespace bench {
namespace {

// The codec's context, its packet and frame; released together.
struct Coder {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    ~Coder()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
};

// Returns an empty string on success, else the reason. After a failure midway, whatever was
// allocated stays in coder for its destructor to free.
std::string openCoder(Coder* coder, bool encoder, const Image& image, AVPixelFormat format)
{
    const AVCodec* codec = encoder ? avcodec_find_encoder(AV_CODEC_ID_PCX) : avcodec_find_decoder(AV_CODEC_ID_PCX);
    if (codec == nullptr)
        return "this libavcodec has no PCX codec";
    coder->context = avcodec_alloc_context3(codec);
    coder->packet = av_packet_alloc();
    coder->frame = av_frame_alloc();
    if (coder->context == nullptr || coder->packet == nullptr || coder->frame == nullptr)
        return "out of memory";
    // One thread rules out the delay of frame threading, which decodeOnce could not absorb: it
    // expects the frame right after its packet.
    coder->context->thread_count = 1;
    // An encoder must know size and pixel format before it opens. A decoder takes them from the
    // file, so image and format go unused there.
    if (encoder) {
        coder->context->width = image.width;
        coder->context->height = image.height;
        coder->context->pix_fmt = format;
        // Video encoders refuse to open without a time base, even for a still picture; the rate
        // has no effect on the pixels.
        coder->context->time_base = AVRational{1, 25};
    }
    if (avcodec_open2(coder->context, codec, nullptr) < 0)
        return "the codec does not open";
    return {};
}

// Sending does not consume the caller's packet, so the same filled packet can be sent again on
// every run.
bool decodeOnce(Coder* coder)
{
    if (avcodec_send_packet(coder->context, coder->packet) < 0)
        return false;
    return avcodec_receive_frame(coder->context, coder->frame) == 0;
}

// Colours of a decoded frame's row, in each pixel format the decoder gives.
bool frameRow(const AVFrame* frame, int32_t y, uint32_t* out)
{
    // linesize is the distance between rows, which may include padding or be negative, so the
    // offset is computed as a signed ptrdiff_t.
    const uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
    Palette palette{};
    switch (frame->format) {
    case AV_PIX_FMT_RGB24:
        rowColours(row, frame->width, 24, palette, out);
        return true;
    case AV_PIX_FMT_PAL8:
        for (int32_t i = 0; i < 256; ++i) {
            uint32_t argb = 0;
            // Plane 1 holds 256 native-endian ARGB words. The mask drops alpha, so 0xFF102030
            // becomes 0x102030, the form comparePage expects.
            std::memcpy(&argb, frame->data[1] + 4 * i, 4);
            palette[i] = argb & 0xFFFFFFu;
        }
        rowColours(row, frame->width, 8, palette, out);
        return true;
    case AV_PIX_FMT_MONOBLACK:
        // A set bit is white here. Entry 0 is already black from the zeroed palette; the next case
        // is the mirror image.
        palette[1] = 0xFFFFFFu;
        rowColours(row, frame->width, 1, palette, out);
        return true;
    case AV_PIX_FMT_MONOWHITE:
        palette[0] = 0xFFFFFFu;
        rowColours(row, frame->width, 1, palette, out);
        return true;
    default:
        // A false return makes comparePage answer Differs, so a pixel format not listed here is
        // reported as another picture.
        return false;
    }
}

// Decodes once and checks the frame before setting run, so a task that carries a reason or an
// error has no timed step. Only the first page is compared.
PeerTask decodeTask(const Picture& in)
{
    PeerTask task;
    if (in.container) {
        task.absent = "libavcodec reads no DCX files";
        return task;
    }
    // The run lambda shares ownership, which keeps the context and its packet alive after this
    // function returns.
    auto coder = std::make_shared<Coder>();
    if (std::string why = openCoder(coder.get(), false, in.pages->front(), AV_PIX_FMT_NONE); !why.empty()) {
        task.absent = why;
        return task;
    }
    // av_new_packet adds the zeroed padding that decoders may read beyond the data, which the
    // file's own vector does not have; hence the copy.
    if (av_new_packet(coder->packet, static_cast<int>(in.file->size())) < 0) {
        task.error = "out of memory";
        return task;
    }
    std::memcpy(coder->packet->data, in.file->data(), in.file->size());
    if (!decodeOnce(coder.get())) {
        task.error = "the decoder fails";
        return task;
    }
    const AVFrame* frame = coder->frame;
    const Image& image = in.pages->front();
    // The size is tested first because frameRow writes frame->width colours into a buffer that
    // comparePage sized for image.width.
    const Match match = frame->width != image.width || frame->height != image.height
                            ? Match::Differs
                            : comparePage(image, in.rasters->front(),
                                          [frame](int32_t y, uint32_t* out) { return frameRow(frame, y, out); });
    if (match == Match::Differs) {
        task.error = "the decoded frame holds another picture";
        return task;
    }
    task.mark = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format));
    if (match == Match::Inverted)
        task.mark += " inv";
    // Unreferencing resets the frame's fields, so it has to come after the format name was taken.
    av_frame_unref(coder->frame);
    // Giving the frame back belongs to the timed step, and it happens after a failed decode too.
    task.run = [coder] {
        const bool decoded = decodeOnce(coder.get());
        av_frame_unref(coder->frame);
        return decoded;
    };
    return task;
}

// The encoder's pixel format for a kind of page; the 16-colour page goes in
// (and comes out) as one 8-bit index a pixel, as the encoder takes no 4-bit rows.
AVPixelFormat encodeFormat(InputKind kind)
{
    switch (kind) {
    case InputKind::Fax:
        return AV_PIX_FMT_MONOBLACK;
    case InputKind::Photo24:
        return AV_PIX_FMT_RGB24;
    default:
        return AV_PIX_FMT_PAL8;
    }
}

// The frame holding the page's raster (outside the timing).
bool fillFrame(AVFrame* frame, const Image& image, const Bytes& raster, AVPixelFormat format)
{
    frame->width = image.width;
    frame->height = image.height;
    frame->format = format;
    // The buffer's size follows from the width, height and format set above. Alignment 0 lets the
    // library choose the stride, so rows are copied one by one rather than as a block.
    if (av_frame_get_buffer(frame, 0) < 0)
        return false;
    const size_t rowBytes = static_cast<size_t>(deliveredRowBytes(image));
    const int32_t depth = image.bitsPerPixel * image.planeCount;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* source = raster.data() + rowBytes * static_cast<size_t>(y);
        uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
        if (depth == 4) {
            // One index per output byte, high nibble first: a source byte 0x5A gives 5, then 10.
            for (int32_t x = 0; x < image.width; ++x)
                row[x] = static_cast<uint8_t>((source[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 15);
        } else {
            // Only the bytes that hold pixels are copied, rounded up: a 1-bit row of 10 pixels
            // takes 2 bytes.
            const int32_t bytes = depth == 24 ? 3 * image.width : (image.width * depth + 7) / 8;
            std::memcpy(row, source, static_cast<size_t>(bytes));
        }
    }
    if (format == AV_PIX_FMT_PAL8) {
        const Palette palette = inputPalette(image);
        for (int32_t i = 0; i < 256; ++i) {
            // The inverse of the masking in frameRow: alpha is set to opaque.
            const uint32_t argb = 0xFF000000u | palette[i];
            std::memcpy(frame->data[1] + 4 * i, &argb, 4);
        }
    }
    return true;
}

// The frame stays with the caller after sending and can be encoded again. out is null in the timed
// runs, which leaves the copy out of the figure.
bool encodeOnce(Coder* coder, Bytes* out)
{
    if (avcodec_send_frame(coder->context, coder->frame) < 0 ||
        avcodec_receive_packet(coder->context, coder->packet) != 0)
        return false;
    if (out != nullptr)
        out->assign(coder->packet->data, coder->packet->data + coder->packet->size);
    av_packet_unref(coder->packet);
    return true;
}

// One encode outside the timing yields the bytes to check; the timed step then encodes the same
// filled frame again and again.
PeerTask encodeTask(const Input& in)
{
    PeerTask task;
    if (in.kind == InputKind::FaxDcx) {
        task.absent = "libavcodec writes no DCX files";
        return task;
    }
    const Image& image = in.pages.front();
    const AVPixelFormat format = encodeFormat(in.kind);
    auto coder = std::make_shared<Coder>();
    if (std::string why = openCoder(coder.get(), true, image, format); !why.empty()) {
        task.absent = why;
        return task;
    }
    Bytes written;
    if (!fillFrame(coder->frame, image, in.rasters.front(), format) || !encodeOnce(coder.get(), &written)) {
        task.error = "the encoder fails";
        return task;
    }
    // The check may set the task's error, in which case run stays unset.
    markWritten(checkWrittenFile(in, written), &task);
    if (!task.error.empty())
        return task;
    task.run = [coder] { return encodeOnce(coder.get(), nullptr); };
    return task;
}

}  // namespace

const char* ffmpegVersion()
{
    return av_version_info();
}

PeerTask ffmpegDecode(const Picture& picture)
{
    return decodeTask(picture);
}

PeerTask ffmpegEncode(const Input& in)
{
    return encodeTask(in);
}

}  // namespace bench
