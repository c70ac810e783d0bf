// Source pictures: decoding a large photograph, rendering it for framing
// (cold, a zoom that hits the cache, a new angle), preparing the target,
// and the first picture where the source is read at its own size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/convert/conversion.h"
#include "core/convert/colour/normalize.h"
#include "core/convert/colour/palette.h"
#include "core/convert/target.h"
#include "core/document/document.h"
#include "core/picture/source.h"
#include "core/pipeline/render_source.h"
#include "document_access.h"
#include "giant_picture.h"
#include "photo_jpeg.h"

namespace zentaril {
namespace {

// A 6000 x 4000 photograph-like JPEG (smooth gradients, texture and noise),
// made once.
const std::vector<uint8_t>& big_jpeg() {
    static const std::vector<uint8_t> bytes = bench::photo_jpeg(6000, 4000, 1, 0.01, 0.013);
    return bytes;
}

const DecodedPicture& big_decoded_jpeg() {
    static const DecodedPicture picture = *decode_picture(big_jpeg());
    return picture;
}

Settings koala_settings() { return normalize_settings(default_settings()); }

void BM_DecodeJpegAndComposite(benchmark::State& state) {
    const auto& bytes = big_jpeg();
    for (auto _ : state) {
        auto picture = decode_picture(bytes);
        RgbImage image = composite_over_background(*picture, Rgb8{0, 0, 0});
        benchmark::DoNotOptimize(image.pixels.data());
    }
}
BENCHMARK(BM_DecodeJpegAndComposite)->Unit(benchmark::kMillisecond);

void BM_RenderSourceColdFactor4(benchmark::State& state) {
    const DecodedPicture& source = big_decoded_jpeg();
    const Settings s = koala_settings();
    for (auto _ : state) {
        RenderedSource r = render_source(source, s, std::nullopt);
        if (r.factor != 4) state.SkipWithError("not factor 4");
        benchmark::DoNotOptimize(r.color.get());
    }
}
BENCHMARK(BM_RenderSourceColdFactor4)->Unit(benchmark::kMillisecond);

void BM_RenderSourceZoomHit(benchmark::State& state) {
    const DecodedPicture& source = big_decoded_jpeg();
    Settings s = koala_settings();
    std::optional<RenderedSource> r = render_source(source, s, std::nullopt);
    s.frame.zoom = 1.1;
    for (auto _ : state) {
        if (!render_key_matches(*r, s)) state.SkipWithError("zoom changed the key");
        r = render_source(source, s, std::move(r));
        benchmark::DoNotOptimize(r->color.get());
    }
}
BENCHMARK(BM_RenderSourceZoomHit)->Unit(benchmark::kMicrosecond);

void BM_RenderSourceAngleChange(benchmark::State& state) {
    const DecodedPicture& source = big_decoded_jpeg();
    Settings s = koala_settings();
    std::optional<RenderedSource> r = render_source(source, s, std::nullopt);
    double angle = 5;
    for (auto _ : state) {
        s.frame.rotate = angle;
        angle = angle == 5 ? 6 : 5;
        r = render_source(source, s, std::move(r));
        benchmark::DoNotOptimize(r->color.get());
    }
}
BENCHMARK(BM_RenderSourceAngleChange)->Unit(benchmark::kMillisecond);

void prepare(benchmark::State& state, Filter filter, bool tone) {
    const DecodedPicture& source = big_decoded_jpeg();
    Settings s = default_settings();
    s.format = Format::hires;
    s.w = 320;
    s.h = 200;
    s.frame.filter = filter;
    if (tone) s.tone.sharpen = 0.5f, s.tone.contrast = 1.2f;
    s = normalize_settings(s);
    const RenderedSource r = render_source(source, s, std::nullopt);
    const PaletteRgb palette = colodore_palette();
    const ConvertJob job{s, *r.color, palette, r.alpha.get(), {r.shrunk_w, r.shrunk_h},
                         frame_to_source_rect(r, s), palette_to_lab(palette), 0xFFFF};
    for (auto _ : state) {
        RgbImage target = prepare_target(job, 320, 200);
        benchmark::DoNotOptimize(target.pixels.data());
    }
}
void BM_PrepareTarget320x200(benchmark::State& state) { prepare(state, Filter::lanczos, false); }
void BM_PrepareTarget320x200Toned(benchmark::State& state) { prepare(state, Filter::lanczos, true); }
void BM_PrepareTarget320x200Majority(benchmark::State& state) { prepare(state, Filter::majority, false); }
BENCHMARK(BM_PrepareTarget320x200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrepareTarget320x200Toned)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrepareTarget320x200Majority)->Unit(benchmark::kMillisecond);

// The first picture of a document whose source is read at its own size
// (factor 1): a filter that takes single pixels or counts votes, or a
// format that reads every source pixel. Each round is a new document, so
// nothing is taken from an earlier round's caches.
void first_picture_at_factor_one(benchmark::State& state, Format format, Filter filter) {
    static const auto pixels = std::make_shared<const DecodedPicture>(big_decoded_jpeg());
    Settings s = default_settings();
    s.format = format;
    s.frame.filter = filter;
    s = normalize_settings(s);
    for (auto _ : state) {
        Document doc(format);
        Raw::source(doc) = SourcePicture{"big.jpg", "/tmp/big.jpg", pixels};
        (void)doc.set_settings(s, "Settings", false);
        auto made = doc.converted();
        if (!made) state.SkipWithError(made.error().c_str());
        else benchmark::DoNotOptimize((*made)->picture.pixels.data());
    }
}
void BM_FirstPictureNearest6000x4000(benchmark::State& state) {
    first_picture_at_factor_one(state, Format::koala, Filter::nearest);
}
void BM_FirstPictureMajority6000x4000(benchmark::State& state) {
    first_picture_at_factor_one(state, Format::koala, Filter::majority);
}
void BM_FirstPictureSprites6000x4000(benchmark::State& state) {
    first_picture_at_factor_one(state, Format::sprites, Filter::lanczos);
}
void BM_FirstPictureCharsetLogo6000x4000(benchmark::State& state) {
    first_picture_at_factor_one(state, Format::ecm, Filter::lanczos);
}
BENCHMARK(BM_FirstPictureNearest6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstPictureMajority6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstPictureSprites6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstPictureCharsetLogo6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first pictures of the 11000 x 11000 see-through canvas that
// app_big_pictures_http makes, which measures their memory: the first
// render, then each render that reads the source at its own size, a frame
// zoomed in eightfold among them. Each round is a new document.
void first_picture_of_the_giant(benchmark::State& state, Format format, Filter filter, double zoom) {
    const auto pixels = bench::giant_canvas();
    if (!pixels) return state.SkipWithError("the giant picture did not decode");
    Settings s = default_settings();
    s.format = format;
    s.frame.filter = filter;
    s.frame.zoom = zoom;
    s = normalize_settings(s);
    for (auto _ : state) {
        Document doc(format);
        Raw::source(doc) = SourcePicture{"canvas.gif", "", pixels};
        (void)doc.set_settings(s, "Settings", false);
        auto made = doc.converted();
        if (!made) state.SkipWithError(made.error().c_str());
        else benchmark::DoNotOptimize((*made)->picture.pixels.data());
    }
}
BENCHMARK_CAPTURE(first_picture_of_the_giant, koala, Format::koala, Filter::lanczos, 1.0)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(first_picture_of_the_giant, nearest, Format::koala, Filter::nearest, 1.0)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(first_picture_of_the_giant, majority, Format::koala, Filter::majority, 1.0)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(first_picture_of_the_giant, sprites, Format::sprites, Filter::lanczos, 1.0)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(first_picture_of_the_giant, charset_logo, Format::ecm, Filter::lanczos, 1.0)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(first_picture_of_the_giant, zoomed_8, Format::koala, Filter::lanczos, 8.0)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace zentaril

namespace zentaril {
namespace {
void BM_DecodeJpegOnly(benchmark::State& state) {
    const auto& bytes = big_jpeg();
    for (auto _ : state) {
        auto picture = decode_picture(bytes);
        benchmark::DoNotOptimize(picture->pixels.data());
    }
}
BENCHMARK(BM_DecodeJpegOnly)->Unit(benchmark::kMillisecond);
void BM_CompositeOnly(benchmark::State& state) {
    const DecodedPicture& source = big_decoded_jpeg();
    for (auto _ : state) {
        RgbImage image = composite_over_background(source, Rgb8{0, 0, 0});
        benchmark::DoNotOptimize(image.pixels.data());
    }
}
BENCHMARK(BM_CompositeOnly)->Unit(benchmark::kMillisecond);
}  // namespace
}  // namespace zentaril
