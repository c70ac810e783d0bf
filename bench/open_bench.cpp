// Opening a photograph: the open_file command on a 12-megapixel JPEG, alone
// and up to the first conversion the page asks for, and the opener's one
// pass over the pixels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

void BM_LookAtPicture12MP(benchmark::State& state) {
    std::ifstream in(photo_path(), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const zentaril::DecodedPicture picture = *zentaril::decode_picture(bytes);
    for (auto _ : state) benchmark::DoNotOptimize(look_at_picture(picture));
}
BENCHMARK(BM_LookAtPicture12MP)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zentaril_api
