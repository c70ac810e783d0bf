// WebP through libwebp: still pictures decode straight into the buffer,
// animations give their first frame composed on the canvas.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "core/picture/picture_decoders.h"

namespace zentaril::decoders {
namespace {

std::string_view status_text(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
        case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR: return "the bitstream is damaged";
        case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
        case VP8_STATUS_SUSPENDED: return "decoding suspended";
        case VP8_STATUS_USER_ABORT: return "decoding aborted";
        case VP8_STATUS_NOT_ENOUGH_DATA: return "unexpected end of file";
        default: return "unknown error";
    }
}

int orientation_of(const WebPData& data) {
    WebPDemuxer* demux = WebPDemux(&data);
    if (!demux) return 1;
    int orientation = 1;
    WebPChunkIterator chunk;
    if (WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
        orientation = exif_orientation({chunk.chunk.bytes, chunk.chunk.size});
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    WebPDemuxDelete(demux);
    return orientation;
}

uint32_t le24(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }

// Whether the file holds the data its picture needs: every chunk up to and
// including the picture's own ("VP8 " or "VP8L", in an animation those of
// its first frame) is whole, and a lossy picture's first partition can hold
// the modes of all its macroblocks. A header may declare a picture of
// millions of pixels in a file of a few bytes; libwebp would make and fill
// the picture before it found the data missing.
bool data_can_hold(std::span<const uint8_t> bytes, size_t at, uint64_t w, uint64_t h) {
    while (bytes.size() - at >= 8) {
        const uint64_t size = uint64_t(le24(bytes.data() + at + 4)) | uint64_t(bytes[at + 7]) << 24;
        const std::string_view type(reinterpret_cast<const char*>(bytes.data() + at), 4);
        at += 8;
        if (size > bytes.size() - at) return false;
        if (type == "VP8L") return true;
        if (type == "VP8 ") {
            // The first partition codes each macroblock's luma and chroma
            // modes with fixed probabilities of at most 145 and 142 in 256:
            // more than a bit and a half a macroblock, whatever the modes.
            if (size < 3) return false;
            const uint64_t first_partition = le24(bytes.data() + at) >> 5;
            const uint64_t macroblocks = ((w + 15) / 16) * ((h + 15) / 16);
            return macroblocks <= first_partition * 8 + 64;
        }
        if (type == "ANMF") {
            // The first frame: its size after its place, then its chunks.
            if (size < 16) return false;
            const uint64_t frame_w = uint64_t(le24(bytes.data() + at + 6)) + 1;
            const uint64_t frame_h = uint64_t(le24(bytes.data() + at + 9)) + 1;
            return data_can_hold(bytes.first(at + size), at + 16, frame_w, frame_h);
        }
        at += size + (size & 1);
        if (at > bytes.size()) return false;
    }
    return false;
}

}  // namespace

CoreResult<Decoded> decode_webp(std::span<const uint8_t> bytes, DecodeBudget& budget) {
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
    if (status == VP8_STATUS_UNSUPPORTED_FEATURE)
        return std::unexpected(unsupported_feature("WebP", status_text(status)));
    if (status != VP8_STATUS_OK) return std::unexpected(format_error("WebP", status_text(status)));
    if (features.width < 0 || features.height < 0)
        return std::unexpected(format_error("WebP", "bad picture size"));
    const uint32_t w = uint32_t(features.width), h = uint32_t(features.height);
    const WebPData data{bytes.data(), bytes.size()};

    Decoded out;
    out.orientation = orientation_of(data);
    out.picture.width = w;
    out.picture.height = h;

    if (features.has_animation) {
        // The animation decoder keeps its own canvas besides ours.
        if (!budget.admit(w, h, 8)) return std::unexpected(budget.refusal());
        if (!data_can_hold(bytes, 12, w, h))
            return std::unexpected(format_error("WebP", "unexpected end of file"));
        WebPAnimDecoderOptions options;
        if (!WebPAnimDecoderOptionsInit(&options))
            return std::unexpected(format_error("WebP", "library version mismatch"));
        options.color_mode = MODE_RGBA;
        options.use_threads = 0;
        // The decoder and its canvases go however the copy ends, the system
        // refusing its memory included.
        const std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> anim(
            WebPAnimDecoderNew(&data, &options), &WebPAnimDecoderDelete);
        if (!anim) return std::unexpected(format_error("WebP", "the animation is damaged"));
        WebPAnimInfo info;
        uint8_t* frame = nullptr;
        int timestamp = 0;
        const bool ok = WebPAnimDecoderGetInfo(anim.get(), &info) && info.canvas_width == w &&
                        info.canvas_height == h &&
                        WebPAnimDecoderGetNext(anim.get(), &frame, &timestamp) && frame;
        if (ok) {
            out.picture.pixels.assign(frame, frame + size_t(w) * h * 4);
        }
        if (!ok) return std::unexpected(format_error("WebP", "the first frame is damaged"));
        return out;
    }

    if (!budget.admit(w, h, 4)) return std::unexpected(budget.refusal());
    if (!data_can_hold(bytes, 12, w, h))
        return std::unexpected(format_error("WebP", "unexpected end of file"));
    out.picture.pixels.resize(size_t(w) * h * 4);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return std::unexpected(format_error("WebP", "library version mismatch"));
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out.picture.pixels.data();
    config.output.u.RGBA.stride = int(w) * 4;
    config.output.u.RGBA.size = out.picture.pixels.size();
    const VP8StatusCode decoded = WebPDecode(bytes.data(), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (decoded != VP8_STATUS_OK)
        return std::unexpected(format_error("WebP", status_text(decoded)));
    return out;
}

}  // namespace zentaril::decoders
