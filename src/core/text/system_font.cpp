#include "core/text/system_font.h"

#include <algorithm>
#include <charconv>

#include <fmt/core.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include "core/picture/picture_file.h"
#include "core/text/font_list.h"
#include "platform/os_error.h"

namespace zentaril {

// Each font has a FreeType library of its own: a library may not be used
// from two threads at once, and a replaced font is released by whichever
// render finishes with it last, while another thread may be loading the
// next one.
struct LoadedFont::Reader {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::vector<FT_CharMap> unicode_maps;
    FT_CharMap selected = nullptr;
    ~Reader() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

namespace {

constexpr FT_Int32 load_flags = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

int outline_move_to(const FT_Vector* to, void* user) {
    static_cast<CurveCollector*>(user)->move_to(float(to->x), float(to->y));
    return 0;
}
int outline_line_to(const FT_Vector* to, void* user) {
    static_cast<CurveCollector*>(user)->line_to(float(to->x), float(to->y));
    return 0;
}
int outline_conic_to(const FT_Vector* control, const FT_Vector* to, void* user) {
    static_cast<CurveCollector*>(user)->quad_to(float(control->x), float(control->y),
                                                float(to->x), float(to->y));
    return 0;
}
int outline_cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    static_cast<CurveCollector*>(user)->curve_to(float(c1->x), float(c1->y), float(c2->x),
                                                 float(c2->y), float(to->x), float(to->y));
    return 0;
}

struct FontCache {
    std::mutex mutex;
    std::string id;
    std::shared_ptr<LoadedFont> font;
};

FontCache& font_cache() {
    static FontCache cache;
    return cache;
}

}  // namespace

Result<std::shared_ptr<LoadedFont>> LoadedFont::parse(std::vector<uint8_t> bytes,
                                                      uint32_t face_index, std::string_view path) {
    auto refused = [&] {
        return std::unexpected(fmt::format("{}: not a font this can draw", path));
    };
    std::shared_ptr<LoadedFont> font(new LoadedFont());
    font->bytes_ = std::move(bytes);
    font->reader_ = std::make_unique<Reader>();
    Reader& reader = *font->reader_;
    if (FT_Init_FreeType(&reader.library) != 0) {
        reader.library = nullptr;
        return refused();
    }
    // FreeType takes a signed face index whose upper half names a variation
    // instance; a number beyond the lower half is no face of this file.
    if (face_index > 0xFFFF ||
        FT_New_Memory_Face(reader.library, font->bytes_.data(), FT_Long(font->bytes_.size()),
                           FT_Long(face_index), &reader.face) != 0) {
        reader.face = nullptr;
        return refused();
    }
    FT_Face face = reader.face;
    // Only outline faces can be drawn at any size; a face of bitmaps has no
    // units per em to scale by.
    if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) return refused();
    for (FT_Int m = 0; m < face->num_charmaps; ++m)
        if (face->charmaps[m]->encoding == FT_ENCODING_UNICODE)
            reader.unicode_maps.push_back(face->charmaps[m]);
    font->units_per_em_ = float(face->units_per_EM);
    font->ascender_ = float(face->ascender);
    font->descender_ = float(face->descender);
    font->line_gap_ = float(face->height) - float(face->ascender - face->descender);
    // The kerning subtables are read from the table itself: FreeType's
    // kerning adds up every subtable that has a pair.
    FT_ULong kern_size = 0;
    if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, nullptr, &kern_size) == 0 && kern_size > 0) {
        std::vector<uint8_t> kern(kern_size);
        if (FT_Load_Sfnt_Table(face, TTAG_kern, 0, kern.data(), &kern_size) == 0)
            font->kern_ = KernTable::parse(kern);
    }
    return font;
}

LoadedFont::~LoadedFont() = default;

uint32_t LoadedFont::glyph(char32_t character) {
    Reader& reader = *reader_;
    for (FT_CharMap map : reader.unicode_maps) {
        if (reader.selected != map) {
            if (FT_Set_Charmap(reader.face, map) != 0) continue;
            reader.selected = map;
        }
        if (const FT_UInt found = FT_Get_Char_Index(reader.face, FT_ULong(character))) return found;
    }
    return 0;
}

float LoadedFont::advance(uint32_t glyph) {
    FT_Fixed value = 0;
    if (FT_Get_Advance(reader_->face, glyph, load_flags, &value) != 0) return 0;
    return float(value);
}

float LoadedFont::kerning(uint32_t left, uint32_t right) { return float(kern_.kerning(left, right)); }

bool LoadedFont::outline(uint32_t glyph, CurveCollector& collector, GlyphBox& box) {
    collector.clear();
    FT_Face face = reader_->face;
    if (FT_Load_Glyph(face, glyph, load_flags) != 0) return false;
    if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return false;
    FT_Outline* outline = &face->glyph->outline;
    static const FT_Outline_Funcs funcs = {outline_move_to, outline_line_to, outline_conic_to,
                                           outline_cubic_to, 0, 0};
    if (FT_Outline_Decompose(outline, &funcs, &collector) != 0) {
        collector.clear();
        return false;
    }
    collector.finish();
    FT_BBox cbox{};
    FT_Outline_Get_CBox(outline, &cbox);
    box = {float(cbox.xMin), float(cbox.yMin), float(cbox.xMax), float(cbox.yMax)};
    return true;
}

FontLocation font_location(std::string_view id) {
    const size_t hash = id.rfind('#');
    if (hash == std::string_view::npos) return {std::string(id), 0};
    std::string_view digits = id.substr(hash + 1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    uint32_t face = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), face);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return {std::string(id), 0};
    return {std::string(id.substr(0, hash)), face};
}

Result<std::shared_ptr<LoadedFont>> system_font(std::string_view id) {
    FontCache& cache = font_cache();
    std::lock_guard lock(cache.mutex);
    if (cache.font && cache.id == id) return cache.font;
    const std::vector<FontEntry>& list = font_list();
    if (std::none_of(list.begin(), list.end(), [&](const FontEntry& e) { return e.id == id; }))
        return std::unexpected(fmt::format("no such font: {}", id));
    const FontLocation location = font_location(id);
    auto bytes = read_regular_file(location.path);
    if (!bytes) return std::unexpected(fmt::format("{}: {}", location.path, os_error_text(bytes.error())));
    auto font = LoadedFont::parse(std::move(*bytes), location.face, location.path);
    if (!font) return std::unexpected(std::move(font.error()));
    cache.id = std::string(id);
    cache.font = *font;
    return cache.font;
}

}  // namespace zentaril
