#pragma once
// A large photograph-like JPEG (smooth gradients, texture and noise) for the
// benchmarks that decode or open a real file.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace zentaril::bench {

// The JPEG bytes of a w x h picture at quality 90; `seed` and the two wave
// frequencies make pictures that differ from benchmark to benchmark.
inline std::vector<uint8_t> photo_jpeg(int w, int h, uint32_t seed, double wave_x, double wave_y) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            uint8_t* p = rgb.data() + (size_t(y) * w + x) * 3;
            const double wave = std::sin(x * wave_x) * std::cos(y * wave_y);
            p[0] = uint8_t(std::clamp(128 + 100 * wave + double(seed >> 28), 0.0, 255.0));
            p[1] = uint8_t((x * 255 / w + int(seed >> 29)) & 255);
            p[2] = uint8_t((y * 255 / h) ^ ((x >> 5) & 31));
        }
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = rgb.data() + size_t(cinfo.next_scanline) * w * 3;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> file(out, out + size);
    std::free(out);
    return file;
}

}  // namespace zentaril::bench
