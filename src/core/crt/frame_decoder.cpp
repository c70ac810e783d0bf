#include "core/crt/frame_decoder.h"

#include <mutex>
#include <stdexcept>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/crt/binary16.h"
#include "core/crt/line_decoder.h"
#include "core/crt/line_synthesis.h"

namespace zentaril {
namespace {

constexpr size_t spare_limit = 4;

// A frame's Y, U and V planes are about 6.4 MB on the PAL chip; the CRT view
// asks for frame after frame, so they are kept rather than allocated anew.
struct WorkBufferPool {
    std::mutex mutex;
    std::vector<std::vector<float>> spare;

    std::vector<float> take() {
        std::lock_guard lock(mutex);
        if (spare.empty()) return {};
        std::vector<float> buffer = std::move(spare.back());
        spare.pop_back();
        return buffer;
    }
    void give_back(std::vector<float> buffer) {
        std::lock_guard lock(mutex);
        if (spare.size() < spare_limit) spare.push_back(std::move(buffer));
    }
};

WorkBufferPool& work_buffers() {
    static WorkBufferPool pool;
    return pool;
}

void put_le16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value & 0xFF);
    out[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

size_t spare_work_buffers() {
    WorkBufferPool& pool = work_buffers();
    std::lock_guard lock(pool.mutex);
    return pool.spare.size();
}

void decode_signal_frame(const Screen& screen, const PaletteRgb& palette,
                         const SignalOptions& options, unsigned frame, std::span<uint8_t> out) {
    const VicTiming& t = timing(screen.chip);
    if (screen.width != t.screen_w || screen.height != t.screen_h ||
        screen.pixels.size() != t.screen_w * t.screen_h)
        throw std::logic_error("a screen is the set's size");
    const size_t n = t.samples_per_line;
    const size_t lines = t.screen_h;
    const size_t row_size = 3 * n;

    const FrameTables tables = frame_tables(t, palette, frame);
    const DecoderSetup setup = decoder_setup(t, options);

    std::vector<float> work = work_buffers().take();
    work.resize(lines * row_size);

    tbb::parallel_for(tbb::blocked_range<size_t>(0, lines), [&](const tbb::blocked_range<size_t>& range) {
        LineDecoder decoder = new_line_decoder(n);
        for (size_t row = range.begin(); row != range.end(); ++row) {
            float* planes = work.data() + row * row_size;
            decode_line(tables, setup, options, screen, row, decoder, {planes, n},
                        {planes + n, n}, {planes + 2 * n, n});
        }
    });

    if (out.size() != lines * n * 6) throw std::logic_error("the output's size");

    // The delay line averages each line's chroma with the line above, so
    // this pass starts only when every line is decoded.
    const bool delay = screen.chip == VicChip::mos6569 && options.connection != Connection::rgb &&
                       options.delay_line;
    const float contrast = options.contrast;
    const float brightness = options.brightness;
    const float saturation = options.saturation;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, lines), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t row = range.begin(); row != range.end(); ++row) {
            const float* y_plane = work.data() + row * row_size;
            const float* u_plane = y_plane + n;
            const float* v_plane = y_plane + 2 * n;
            const float* above = work.data() + (row == 0 ? 0 : row - 1) * row_size;
            const float* u_above = above + n;
            const float* v_above = above + 2 * n;
            uint8_t* dst = out.data() + row * n * 6;
            for (size_t s = 0; s < n; ++s) {
                const float u = delay ? (u_plane[s] + u_above[s]) * 0.5f : u_plane[s];
                const float v = delay ? (v_plane[s] + v_above[s]) * 0.5f : v_plane[s];
                const float j = y_plane[s] * contrast + brightness;
                const float r = v * contrast * saturation / 0.877f + j;
                const float b = u * contrast * saturation / 0.492f + j;
                const float g = (b * -0.114f + (r * -0.299f + j)) / 0.587f;
                put_le16(dst + 6 * s, float_to_binary16(r));
                put_le16(dst + 6 * s + 2, float_to_binary16(g));
                put_le16(dst + 6 * s + 4, float_to_binary16(b));
            }
        }
    });

    work_buffers().give_back(std::move(work));
}

}  // namespace zentaril
