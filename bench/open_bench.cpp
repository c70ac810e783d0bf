// Opening a photograph: the open_file command on a 12-megapixel JPEG, alone
// and up to the first conversion the page asks for, and the opener's one
// pass over the pixels.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <unistd.h>

#include "api/app.h"
#include "api/open_picture.h"
#include "core/document/source.h"

namespace zentaril_api {
namespace {

// A 4000 x 3000 photograph-like JPEG (smooth light, texture, noise), written
// once to a file of its own.
// The file goes away with the program.
struct TempPhoto {
    std::filesystem::path path;
    ~TempPhoto() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

const std::filesystem::path& photo_path() {
    static const TempPhoto photo{[] {
        const int w = 4000, h = 3000;
        std::vector<uint8_t> rgb(size_t(w) * h * 3);
        uint32_t seed = 7;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                seed = seed * 1664525u + 1013904223u;
                uint8_t* p = rgb.data() + (size_t(y) * w + x) * 3;
                const double wave = std::sin(x * 0.011) * std::cos(y * 0.017);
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
        cinfo.image_width = w;
        cinfo.image_height = h;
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
        const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                           ("zentaril-open-bench-" + std::to_string(::getpid()) + ".jpg");
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(out), std::streamsize(size));
        std::free(out);
        return file;
    }()};
    return photo.path;
}

void open_photo(App& app, benchmark::State& state) {
    auto opened = app.call("open_file", Json{{"path", photo_path().string()}}, {});
    if (!opened) state.SkipWithError(opened.error().c_str());
}

void BM_OpenFileJpeg12MP(benchmark::State& state) {
    App app;
    for (auto _ : state) open_photo(app, state);
}
BENCHMARK(BM_OpenFileJpeg12MP)->Unit(benchmark::kMillisecond);

// What the user waits for: the open, then the page's render of the new
// picture, which frames and converts it for the first time.
void BM_OpenFileJpeg12MPToFirstRender(benchmark::State& state) {
    App app;
    for (auto _ : state) {
        open_photo(app, state);
        auto rendered = app.call("render", Json{{"sketch", false}}, {});
        if (!rendered) state.SkipWithError(rendered.error().c_str());
        benchmark::DoNotOptimize(rendered->bytes.data());
    }
}
BENCHMARK(BM_OpenFileJpeg12MPToFirstRender)->Unit(benchmark::kMillisecond);

void BM_LookAtPicture12MP(benchmark::State& state) {
    std::ifstream in(photo_path(), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const zentaril::DecodedPicture picture = *zentaril::decode_picture(bytes);
    for (auto _ : state) benchmark::DoNotOptimize(look_at_picture(picture));
}
BENCHMARK(BM_LookAtPicture12MP)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zentaril_api
