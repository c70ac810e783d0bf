#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/text/curve_collector.h"
#include "core/text/kern_table.h"

namespace zentaril {

// A glyph's bounding box in font units, y upwards.
struct GlyphBox {
    float x_min = 0;
    float y_min = 0;
    float x_max = 0;
    float y_max = 0;
};

// One parsed system face. It owns the bytes of its whole font file. The
// font reader keeps state of its own while it works, so every use goes
// through `lock`: two renders with the same font take turns.
class LoadedFont {
public:
    // Parses face `face_index` of a font file's bytes. Fails with "{path}:
    // not a font this can draw" for bytes that are not a face with outlines.
    [[nodiscard]] static Result<std::shared_ptr<LoadedFont>> parse(std::vector<uint8_t> bytes,
                                                                   uint32_t face_index,
                                                                   std::string_view path);
    LoadedFont(const LoadedFont&) = delete;
    LoadedFont& operator=(const LoadedFont&) = delete;
    ~LoadedFont();

    [[nodiscard]] std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

    // Metrics in font units; the descender is usually negative.
    [[nodiscard]] float units_per_em() const { return units_per_em_; }
    [[nodiscard]] float ascender() const { return ascender_; }
    [[nodiscard]] float descender() const { return descender_; }
    [[nodiscard]] float line_gap() const { return line_gap_; }

    // The glyph of the first Unicode character map that maps the character;
    // glyph 0 (the missing-glyph symbol) when none does.
    [[nodiscard]] uint32_t glyph(char32_t character);
    // The glyph's horizontal advance in font units (0 when it has none).
    [[nodiscard]] float advance(uint32_t glyph);
    // The horizontal kerning of the pair in font units, from the first of
    // the face's kerning subtables that has the pair (0 when none does).
    [[nodiscard]] float kerning(uint32_t left, uint32_t right);
    // Streams the glyph's outline into the collector (cleared first) and
    // gives its box; false, with nothing collected, when it has no outline.
    [[nodiscard]] bool outline(uint32_t glyph, CurveCollector& collector, GlyphBox& box);

private:
    LoadedFont() = default;
    struct Reader;
    // The reader reads from the bytes until it is closed, so the bytes are
    // declared first and released last.
    std::vector<uint8_t> bytes_;
    std::unique_ptr<Reader> reader_;
    std::mutex mutex_;
    float units_per_em_ = 1;
    float ascender_ = 0;
    float descender_ = 0;
    float line_gap_ = 0;
    KernTable kern_;
};

// The system font with this id, from the process's one-font cache or read
// and parsed anew (then it replaces the cached one). The id must be an
// entry of the font list: "no such font: {id}" otherwise. The part after
// the id's last "#", when it is an unsigned 32-bit decimal number, is the
// face's number in its file. A file that cannot be read fails with
// "{path}: {reason}". A failure leaves the cache as it was.
[[nodiscard]] Result<std::shared_ptr<LoadedFont>> system_font(std::string_view id);

// The path and face number an id names: the whole id and face 0 unless the
// text after its last "#" is digits (one leading "+" allowed) that fit 32
// bits.
struct FontLocation {
    std::string path;
    uint32_t face = 0;
    friend bool operator==(const FontLocation&, const FontLocation&) = default;
};
[[nodiscard]] FontLocation font_location(std::string_view id);

}  // namespace zentaril
