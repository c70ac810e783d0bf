#pragma once
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "core/settings/enums.h"
#include "core/settings/settings.h"

namespace zentaril::testing_random {

// Random but finite settings, reaching the ends of every field's type: the
// round trips must hold for every value a reader can store, not only for
// the ones the page sends.
class SettingsGenerator {
public:
    // With `plain_floats`, floats stay in the magnitudes where every common
    // shortest-decimal printer agrees on plain notation (1e-4 to 1e12), so
    // another program can print them the same way.
    explicit SettingsGenerator(uint64_t seed, bool plain_floats = false)
        : rng_(seed), plain_floats_(plain_floats) {}

    Settings settings() {
        Settings s;
        s.format = pick<Format>();
        s.w = u64();
        s.h = u64();
        s.frame.mode = pick<FrameMode>();
        s.frame.zoom = f64();
        s.frame.pan = {f64(), f64()};
        if (coin()) s.frame.place = std::array<double, 4>{f64(), f64(), f64(), f64()};
        s.frame.rotate = f64();
        s.frame.flip_h = coin();
        s.frame.flip_v = coin();
        s.frame.aspect = pick<Aspect>();
        s.frame.filter = pick<Filter>();
        s.frame.matte = text();
        s.tone = {f32(), f32(), f32(), f32(), f32(), f32(), f32()};
        s.palette = text();
        if (coin()) {
            Palette p;
            for (auto& c : p.rgb) c = {u8(), u8(), u8()};
            s.custom_palette = p;
        }
        for (bool& a : s.allowed) a = coin();
        s.dither = {pick<DitherMethod>(), f32(), f32(), coin(), pick<WidePattern>()};
        s.edges = {f32(), static_cast<uint32_t>(rng_())};
        s.cells = {opt_u8(), opt_u8()};
        s.mixed = {u64(), u64(), pick<ChunkySize>()};
        s.ecm = {pick<EcmShape>(), f32(), u64(), coin(), coin(), pick<EcmMode>(), u64()};
        s.chars.colors = {opt_u8(), opt_u8(), opt_u8(), opt_u8()};
        s.chars.per_char = coin();
        s.chars.limit = u64();
        s.chars.reduce = coin();
        s.chars.reserved = u64();
        s.sprites.colors = {u8(), u8(), u8(), u8()};
        s.sprites.clear = u8();
        for (auto& m : s.sprites.matches) m = text();
        s.sprites.owns.resize(small());
        for (auto& o : s.sprites.owns) o = u8();
        s.sprites.auto_ = coin();
        s.ks.auto_ = u64();
        s.ks.kinds = pick<SpriteKinds>();
        s.ks.d025 = opt_u8();
        s.ks.d026 = opt_u8();
        s.ks.blend = f32();
        s.ks.pins.resize(small());
        for (Pin& p : s.ks.pins)
            p = {i32(), i32(), pick<PinKind>(), opt_u8(), static_cast<uint32_t>(rng_())};
        s.ks.avoid.resize(small());
        for (Avoid& a : s.ks.avoid) a = {i32(), i32()};
        s.fli = {opt_u8(), opt_u8()};
        s.scpu.vic = pick<VicModel>();
        s.quality = pick<Quality>();
        s.clock = pick<Clock>();
        if (coin()) s.clock_choice = pick<Clock>();
        // Drawn last, so that the fields before it keep their draws.
        s.interlace.flicker = f32();
        return s;
    }

    bool coin() { return rng_() & 1; }

    // Texts with everything JSON must escape, and characters of one to four
    // UTF-8 bytes.
    std::string text() {
        static const char* pieces[] = {
            "a",  "Z",  " ",    "\"",   "\\",   "/", "\n",       "\t",           "\r",
            "\b", "\f", "\x01", "\x1f", "\x7f", "#", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
            "0",  "{",  "]"};
        std::string out;
        const size_t n = rng_() % 8;
        for (size_t i = 0; i < n; ++i) out += pieces[rng_() % std::size(pieces)];
        return out;
    }

    uint8_t u8() { return static_cast<uint8_t>(rng_()); }

    std::optional<uint8_t> opt_u8() {
        if (coin()) return std::nullopt;
        return u8();
    }

    int32_t i32() {
        switch (rng_() % 4) {
            case 0:
                return static_cast<int32_t>(rng_());
            case 1:
                return static_cast<int32_t>(rng_() % 400) - 100;
            case 2:
                return std::numeric_limits<int32_t>::min();
            default:
                return std::numeric_limits<int32_t>::max();
        }
    }

    uint64_t u64() {
        switch (rng_() % 4) {
            case 0:
                return rng_();
            case 1:
                return rng_() % 400;
            case 2:
                return std::numeric_limits<uint64_t>::max();
            default:
                return 0;
        }
    }

    double f64() {
        if (plain_floats_) return plain<double>();
        switch (rng_() % 4) {
            case 0: {
                double d;
                do d = std::bit_cast<double>(rng_());
                while (!std::isfinite(d));
                return d;
            }
            case 1:
                return static_cast<double>(static_cast<int>(rng_() % 2001) - 1000) / 8;
            case 2:
                return coin() ? -0.0 : 0.0;
            default:
                return std::uniform_real_distribution<double>(-2, 2)(rng_);
        }
    }

    float f32() {
        if (plain_floats_) return plain<float>();
        switch (rng_() % 4) {
            case 0: {
                float f;
                do f = std::bit_cast<float>(static_cast<uint32_t>(rng_()));
                while (!std::isfinite(f));
                return f;
            }
            case 1:
                return static_cast<float>(static_cast<int>(rng_() % 2001) - 1000) / 8;
            case 2:
                return coin() ? -0.0f : 0.0f;
            default:
                return std::uniform_real_distribution<float>(-2, 2)(rng_);
        }
    }

private:
    template <typename E>
    E pick() {
        return static_cast<E>(rng_() % enum_count<E>);
    }

    size_t small() { return rng_() % 4; }

    template <typename F>
    F plain() {
        if (rng_() % 5 == 0) return 0;
        const double magnitude =
            std::pow(10.0, std::uniform_real_distribution<double>(-3.5, 11.5)(rng_));
        const F v = static_cast<F>(coin() ? -magnitude : magnitude);
        return v;
    }

    std::mt19937_64 rng_;
    bool plain_floats_;
};

}  // namespace zentaril::testing_random
