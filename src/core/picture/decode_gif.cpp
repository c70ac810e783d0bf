// GIF through giflib: the first frame, laid on a transparent canvas of the
// logical screen's size.
#include <gif_lib.h>

#include <cstring>
#include <optional>
#include <vector>

#include "core/picture/picture_decoders.h"

namespace zentaril::decoders {
namespace {

struct GifReader {
    std::span<const uint8_t> bytes;
    size_t at = 0;
};

int on_read(GifFileType* gif, GifByteType* out, int length) {
    auto* reader = static_cast<GifReader*>(gif->UserData);
    const size_t n = std::min(size_t(std::max(length, 0)), reader->bytes.size() - reader->at);
    if (n) std::memcpy(out, reader->bytes.data() + reader->at, n);
    reader->at += n;
    return int(n);
}

// The bytes of the frame's compressed data, walked over its sub-blocks from
// `at`; nothing when the file ends before the block that closes them.
std::optional<uint64_t> frame_data_bytes(std::span<const uint8_t> bytes, size_t at) {
    uint64_t total = 0;
    while (at < bytes.size()) {
        const size_t length = bytes[at];
        if (length == 0) return total;
        if (bytes.size() - at - 1 < length) return std::nullopt;
        total += length;
        at += 1 + length;
    }
    return std::nullopt;
}

// An LZW code takes at least three bits, and no code stands for more than
// the 4096 pixels of the longest string its table can hold: a frame that
// declares more pixels than that lets its data reach is a file cut short.
bool data_can_hold(uint64_t pixels, uint64_t data_bytes) {
    return pixels / 4096 <= data_bytes * 8 / 3 + 1;
}

CoreError gif_error(int code) {
    const char* text = GifErrorString(code);
    return format_error("Gif", text ? text : "unknown error");
}

}  // namespace

CoreResult<Decoded> decode_gif(std::span<const uint8_t> bytes, DecodeBudget& budget) {
    GifReader reader{bytes};
    int code = 0;
    GifFileType* gif = DGifOpen(&reader, on_read, &code);
    if (!gif) return std::unexpected(gif_error(code));
    struct Cleanup {
        GifFileType* gif;
        ~Cleanup() {
            int ignored = 0;
            DGifCloseFile(gif, &ignored);
        }
    } cleanup{gif};

    const uint32_t canvas_w = uint32_t(std::max(gif->SWidth, 0));
    const uint32_t canvas_h = uint32_t(std::max(gif->SHeight, 0));
    int transparent = -1;

    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
        if (record == TERMINATE_RECORD_TYPE)
            return std::unexpected(format_error("Gif", "the file holds no picture"));
        if (record == EXTENSION_RECORD_TYPE) {
            int ext_code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &ext_code, &block) == GIF_ERROR)
                return std::unexpected(gif_error(gif->Error));
            // The graphic control block before the first frame says which
            // palette index is see-through.
            if (ext_code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
                transparent = (block[1] & 1) ? int(block[4]) : -1;
            while (block) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                    return std::unexpected(gif_error(gif->Error));
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;

        if (DGifGetImageDesc(gif) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
        const GifImageDesc& desc = gif->Image;
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        const int64_t fw = desc.Width, fh = desc.Height;
        if (fw < 0 || fh < 0) return std::unexpected(format_error("Gif", "bad frame size"));
        if (!budget.admit(canvas_w, canvas_h, 4, uint64_t(fw)))
            return std::unexpected(budget.refusal());
        // giflib has read the frame's header up to its code size; its data
        // is checked against the file before the canvas is made.
        // A frame whose data is whole but too short gets giflib's own words.
        const auto data = frame_data_bytes(bytes, reader.at);
        if (!data) return std::unexpected(format_error("Gif", "unexpected end of file"));
        if (!data_can_hold(uint64_t(fw) * uint64_t(fh), *data))
            return std::unexpected(format_error("Gif", "Image EOF detected before image complete"));

        Decoded out;
        out.picture.width = canvas_w;
        out.picture.height = canvas_h;
        out.picture.pixels.assign(size_t(canvas_w) * canvas_h * 4, 0);
        std::vector<GifPixelType> line(size_t(std::max<int64_t>(fw, 1)));

        // Interlaced frames send rows 0, 8, 16 ..., then 4, 12 ..., then
        // 2, 6 ..., then the odd rows.
        static constexpr int pass_start[] = {0, 4, 2, 1};
        static constexpr int pass_step[] = {8, 8, 4, 2};
        const int passes = desc.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            const int64_t start = desc.Interlace ? pass_start[pass] : 0;
            const int64_t step = desc.Interlace ? pass_step[pass] : 1;
            for (int64_t row = start; row < fh; row += step) {
                if (fw > 0 && DGifGetLine(gif, line.data(), int(fw)) == GIF_ERROR)
                    return std::unexpected(gif_error(gif->Error));
                const int64_t y = desc.Top + row;
                if (y < 0 || y >= int64_t(canvas_h)) continue;
                for (int64_t col = 0; col < fw; ++col) {
                    const int64_t x = desc.Left + col;
                    if (x < 0 || x >= int64_t(canvas_w)) continue;
                    const int index = line[size_t(col)];
                    if (index == transparent) continue;
                    uint8_t* p = out.picture.pixels.data() + (size_t(y) * canvas_w + size_t(x)) * 4;
                    if (map && index < map->ColorCount) {
                        p[0] = map->Colors[index].Red;
                        p[1] = map->Colors[index].Green;
                        p[2] = map->Colors[index].Blue;
                    } else {
                        p[0] = p[1] = p[2] = 0;  // an index past the palette reads as black
                    }
                    p[3] = 255;
                }
            }
        }
        return out;
    }
}

}  // namespace zentaril::decoders
