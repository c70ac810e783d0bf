// Opening a photograph: the open_file command on a 12-megapixel JPEG, alone
// and up to the first conversion the page asks for, and the opener's one
// pass over the pixels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <unistd.h>

#include "api/app.h"
#include "api/open_picture.h"
#include "core/picture/source.h"
#include "photo_jpeg.h"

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
        const std::vector<uint8_t> jpeg = zentaril::bench::photo_jpeg(4000, 3000, 7, 0.011, 0.017);
        const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                           ("zentaril-open-bench-" + std::to_string(::getpid()) + ".jpg");
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
        return file;
    }()};
    return photo.path;
}

void open_photo(App& app, benchmark::State& state) {
    auto opened = app.call("open_file", Json{{"path", photo_path().string()}}, {});
    if (!opened) state.SkipWithError(opened.error().c_str());
}

// The photograph is written before the timing starts.
void BM_OpenFileJpeg12MP(benchmark::State& state) {
    App app;
    (void)photo_path();
    for (auto _ : state) open_photo(app, state);
}
BENCHMARK(BM_OpenFileJpeg12MP)->Unit(benchmark::kMillisecond);

// What the user waits for: the open, then the page's render of the new
// picture, which frames and converts it for the first time.
void BM_OpenFileJpeg12MPToFirstRender(benchmark::State& state) {
    App app;
    (void)photo_path();
    for (auto _ : state) {
        open_photo(app, state);
        auto rendered = app.call("render", Json{{"sketch", false}}, {});
        if (!rendered) state.SkipWithError(rendered.error().c_str());
        benchmark::DoNotOptimize(rendered->bytes.data());
    }
}
BENCHMARK(BM_OpenFileJpeg12MPToFirstRender)->Unit(benchmark::kMillisecond);

// The photograph with an EXIF orientation (APP1 right after the start of
// the image): 3 is the half turn, made in place; 6 the quarter turn, made
// into a second picture.
std::vector<uint8_t> with_orientation(const std::vector<uint8_t>& jpeg, uint8_t orientation) {
    const uint8_t exif[] = {0xff, 0xe1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0,
                            'I', 'I', 0x2a, 0x00, 0x08, 0x00, 0x00, 0x00,
                            0x01, 0x00, 0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,
                            orientation, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), std::begin(exif), std::end(exif));
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

void BM_DecodeJpeg12MPTurned(benchmark::State& state) {
    std::ifstream in(photo_path(), std::ios::binary);
    const std::vector<uint8_t> bytes =
        with_orientation({std::istreambuf_iterator<char>(in), {}}, uint8_t(state.range(0)));
    for (auto _ : state) {
        auto picture = zentaril::decode_picture(bytes);
        if (!picture) state.SkipWithError(picture.error().text().c_str());
        benchmark::DoNotOptimize(picture->pixels.data());
    }
}
BENCHMARK(BM_DecodeJpeg12MPTurned)->Arg(1)->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond);

void BM_LookAtPicture12MP(benchmark::State& state) {
    std::ifstream in(photo_path(), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const zentaril::DecodedPicture picture = *zentaril::decode_picture(bytes);
    for (auto _ : state) benchmark::DoNotOptimize(look_at_picture(picture));
}
BENCHMARK(BM_LookAtPicture12MP)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zentaril_api
