#include "core/interlace/interlace_data.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <string>

namespace zentaril {

namespace {

// The bitmap byte of wide pixel (x, y) of a frame and the shift of its bits.
size_t bitmap_offset(size_t x, size_t y) { return (y / 8) * 320 + (x / 4) * 8 + (y % 8); }
unsigned bit_shift(size_t x) { return unsigned(6 - 2 * (x % 4)); }

size_t cell_of(size_t x, size_t y) { return (y / 8) * interlace_columns + x / 4; }

// Where each part of a file lies, as offsets after the load address.
struct FileLayout {
    size_t size;
    uint16_t load;
    size_t colour, screen_a, screen_b, bitmap_a, bitmap_b, background;
};

FileLayout layout_of(InterlaceKind kind) {
    if (kind == InterlaceKind::drazlace)
        return {drazlace_file_size, drazlace_load_address, 0x0000, 0x0400, 0x0400, 0x0800, 0x2800,
                0x2740};
    return {mci_file_size, mci_load_address, 0x4800, 0x0000, 0x4400, 0x0400, 0x2400, 0x03E8};
}

// The byte Drazlace keeps for the second frame's horizontal scroll.
constexpr size_t drazlace_shift_offset = 0x2742;

}  // namespace

std::string_view interlace_program_name(InterlaceKind kind) {
    return kind == InterlaceKind::drazlace ? "Drazlace" : "MCI";
}

std::array<uint8_t, 4> interlace_cell_colours(const InterlaceData& data, size_t frame, size_t cell) {
    assert(frame < 2 && cell < interlace_cells);
    const uint8_t s = data.screen[frame][cell];
    return {uint8_t(data.background & 15), uint8_t(s >> 4), uint8_t(s & 15),
            uint8_t(data.colour[cell] & 15)};
}

std::vector<uint8_t> interlace_frame_pixels(const InterlaceData& data, size_t frame) {
    assert(frame < 2);
    std::vector<uint8_t> out(interlace_frame_width * interlace_height);
    for (size_t y = 0; y < interlace_height; ++y)
        for (size_t x = 0; x < interlace_frame_width; ++x) {
            const unsigned bits =
                (data.bitmap[frame][bitmap_offset(x, y)] >> bit_shift(x)) & 3u;
            out[y * interlace_frame_width + x] = interlace_cell_colours(data, frame, cell_of(x, y))[bits];
        }
    return out;
}

Picture interlace_frame_screen(const InterlaceData& data, size_t frame) {
    const std::vector<uint8_t> wide = interlace_frame_pixels(data, frame);
    Picture out = Picture::filled(interlace_width, interlace_height);
    const uint8_t bg = uint8_t(data.background & 15);
    for (size_t y = 0; y < interlace_height; ++y) {
        const uint8_t* row = wide.data() + y * interlace_frame_width;
        for (size_t x = 0; x < interlace_width; ++x)
            out.pixels[y * interlace_width + x] = frame == 0 ? row[x >> 1] : interlace_b_at(row, x, bg);
    }
    return out;
}

InterlaceData encode_interlace(InterlaceKind kind, const std::array<std::vector<uint8_t>, 2>& frames,
                               const std::vector<std::array<std::array<uint8_t, 4>, 2>>& colours) {
    assert(colours.size() == interlace_cells);
    InterlaceData d;
    d.kind = kind;
    d.background = colours[0][0][0];
    for (size_t cell = 0; cell < interlace_cells; ++cell) {
        const auto& a = colours[cell][0];
        const auto& b = colours[cell][1];
        d.colour[cell] = a[3];
        d.screen[0][cell] = uint8_t(a[1] << 4 | a[2]);
        d.screen[1][cell] = kind == InterlaceKind::drazlace ? d.screen[0][cell] : uint8_t(b[1] << 4 | b[2]);
    }
    for (size_t f = 0; f < 2; ++f) {
        assert(frames[f].size() == interlace_frame_width * interlace_height);
        for (size_t y = 0; y < interlace_height; ++y)
            for (size_t x = 0; x < interlace_frame_width; ++x) {
                const uint8_t c = frames[f][y * interlace_frame_width + x];
                const auto slots = interlace_cell_colours(d, f, cell_of(x, y));
                const auto it = std::find(slots.begin(), slots.end(), c);
                assert(it != slots.end());
                const unsigned bits = it == slots.end() ? 0u : unsigned(it - slots.begin());
                d.bitmap[f][bitmap_offset(x, y)] |= uint8_t(bits << bit_shift(x));
            }
    }
    return d;
}

std::optional<std::array<std::array<uint8_t, 4>, 2>> interlace_cell_fit(
    InterlaceKind kind, const std::array<std::vector<uint8_t>, 2>& frames, size_t cell, uint8_t background) {
    const uint8_t bg = uint8_t(background & 15);
    const size_t cx = cell % interlace_columns, cy = cell / interlace_columns;
    // Each frame's colours other than the background, as bits.
    std::array<uint16_t, 2> used{};
    for (size_t f = 0; f < 2; ++f)
        for (size_t y = cy * 8; y < cy * 8 + 8; ++y)
            for (size_t x = cx * 4; x < cx * 4 + 4; ++x) used[f] |= uint16_t(1u << (frames[f][y * interlace_frame_width + x] & 15));
    used[0] &= uint16_t(~(1u << bg));
    used[1] &= uint16_t(~(1u << bg));
    // The colours of a mask in ascending order, padded with the background.
    const auto listed = [&](uint16_t mask, size_t n) {
        std::array<uint8_t, 3> out{bg, bg, bg};
        size_t k = 0;
        for (uint8_t c = 0; c < 16; ++c)
            if (mask >> c & 1u) {
                if (k == n) return std::optional<std::array<uint8_t, 3>>{};
                out[k++] = c;
            }
        return std::optional<std::array<uint8_t, 3>>{out};
    };
    if (kind == InterlaceKind::drazlace) {
        const auto three = listed(uint16_t(used[0] | used[1]), 3);
        if (!three) return std::nullopt;
        const std::array<uint8_t, 4> set{bg, (*three)[0], (*three)[1], (*three)[2]};
        return std::array<std::array<uint8_t, 4>, 2>{set, set};
    }
    // MCI: the colour RAM holds the lowest colour both frames use, else the
    // lowest of a frame that needs three, else the background.
    const auto lowest = [](uint16_t mask) {
        for (uint8_t c = 0; c < 16; ++c)
            if (mask >> c & 1u) return c;
        return uint8_t(16);
    };
    const auto count = [](uint16_t mask) { return size_t(std::popcount(mask)); };
    uint8_t ram = bg;
    if (const uint8_t both = lowest(uint16_t(used[0] & used[1])); both < 16) {
        ram = both;
    } else if (count(used[0]) == 3) {
        ram = lowest(used[0]);
    } else if (count(used[1]) == 3) {
        ram = lowest(used[1]);
    }
    std::array<std::array<uint8_t, 4>, 2> out{};
    for (size_t f = 0; f < 2; ++f) {
        const auto two = listed(uint16_t(used[f] & ~(1u << ram)), 2);
        if (!two) return std::nullopt;
        out[f] = {bg, (*two)[0], (*two)[1], ram};
    }
    return out;
}

std::optional<InterlaceData> encode_interlace_pixels(InterlaceKind kind,
                                                     const std::array<std::vector<uint8_t>, 2>& frames,
                                                     uint8_t background) {
    std::vector<std::array<std::array<uint8_t, 4>, 2>> colours(interlace_cells);
    for (size_t cell = 0; cell < interlace_cells; ++cell) {
        auto fit = interlace_cell_fit(kind, frames, cell, background);
        if (!fit) return std::nullopt;
        colours[cell] = *fit;
    }
    InterlaceData d = encode_interlace(kind, frames, colours);
    d.background = uint8_t(background & 15);
    return d;
}

RgbImage interlace_mixed_image(std::span<const uint8_t> frame_a, std::span<const uint8_t> frame_b,
                               uint8_t background, const PaletteRgb& palette) {
    assert(frame_a.size() == interlace_frame_width * interlace_height && frame_b.size() == frame_a.size());
    const PaletteLab lab = palette_to_lab(palette);
    // The 256 mixes once, so that the picture costs a lookup a pixel.
    std::array<Rgb, 256> mixes;
    for (size_t p = 0; p < 16; ++p)
        for (size_t q = 0; q < 16; ++q) mixes[p * 16 + q] = lab_to_srgb(interlace_mix(lab[p], lab[q]));
    RgbImage out = RgbImage::filled(interlace_width, interlace_height);
    for (size_t y = 0; y < interlace_height; ++y) {
        const uint8_t* ra = frame_a.data() + y * interlace_frame_width;
        const uint8_t* rb = frame_b.data() + y * interlace_frame_width;
        for (size_t x = 0; x < interlace_width; ++x) {
            const Rgb& m = mixes[size_t(ra[x >> 1] & 15) * 16 + (interlace_b_at(rb, x, background) & 15)];
            float* dst = out.pixels.data() + 3 * (y * interlace_width + x);
            dst[0] = m[0];
            dst[1] = m[1];
            dst[2] = m[2];
        }
    }
    return out;
}

InterlaceFlicker interlace_flicker(std::span<const uint8_t> frame_a, std::span<const uint8_t> frame_b,
                                   uint8_t background, const PaletteLab& lab) {
    InterlaceFlicker out;
    double sum = 0.0;
    for (size_t y = 0; y < interlace_height; ++y) {
        const uint8_t* ra = frame_a.data() + y * interlace_frame_width;
        const uint8_t* rb = frame_b.data() + y * interlace_frame_width;
        for (size_t x = 0; x < interlace_width; ++x) {
            const float d = std::fabs(lab[ra[x >> 1] & 15].l - lab[interlace_b_at(rb, x, background) & 15].l);
            out.worst = std::max(out.worst, d);
            sum += d;
        }
    }
    out.mean = float(sum / double(interlace_width * interlace_height));
    return out;
}

std::vector<uint8_t> write_interlace_file(const InterlaceData& data) {
    const FileLayout l = layout_of(data.kind);
    std::vector<uint8_t> out(l.size, 0);
    out[0] = uint8_t(l.load & 0xFF);
    out[1] = uint8_t(l.load >> 8);
    uint8_t* body = out.data() + 2;
    std::copy(data.colour.begin(), data.colour.end(), body + l.colour);
    std::copy(data.screen[0].begin(), data.screen[0].end(), body + l.screen_a);
    if (data.kind == InterlaceKind::mci)
        std::copy(data.screen[1].begin(), data.screen[1].end(), body + l.screen_b);
    std::copy(data.bitmap[0].begin(), data.bitmap[0].end(), body + l.bitmap_a);
    std::copy(data.bitmap[1].begin(), data.bitmap[1].end(), body + l.bitmap_b);
    body[l.background] = uint8_t(data.background & 15);
    if (data.kind == InterlaceKind::drazlace) body[drazlace_shift_offset] = 1;
    return out;
}

namespace {

// Whether a byte is the letter or sign of the header text: the paint
// program writes PETSCII, whose letters are ASCII's capitals in the lower
// case set or stand at $C1-$DA; either case is taken.
bool header_byte_is(uint8_t b, char c) {
    if (c >= 'a' && c <= 'z') return b == uint8_t(c) || b == uint8_t(c - 32) || b == uint8_t(c - 32 + 128);
    return b == uint8_t(c);
}

// The header the paint program writes before a packed picture, after the
// load address: the text, then the byte that marks a run.
constexpr std::string_view drazlace_packed_text = "drazlace! 1.0";
constexpr size_t drazlace_packed_header = 2 + drazlace_packed_text.size() + 1;
// The memory a packed picture may fill from $5800: up to the end of the
// second bitmap's 8 KB.
constexpr size_t drazlace_packed_most = 0x4800;

}  // namespace

bool is_packed_drazlace(std::span<const uint8_t> bytes) {
    if (bytes.size() < drazlace_packed_header || bytes[0] != (drazlace_load_address & 0xFF) ||
        bytes[1] != drazlace_load_address >> 8)
        return false;
    for (size_t i = 0; i < drazlace_packed_text.size(); ++i)
        if (!header_byte_is(bytes[2 + i], drazlace_packed_text[i])) return false;
    return true;
}

Result<std::vector<uint8_t>> unpack_drazlace(std::span<const uint8_t> bytes) {
    if (!is_packed_drazlace(bytes)) return std::unexpected("this is not a packed Drazlace picture");
    const uint8_t mark = bytes[drazlace_packed_header - 1];
    // The unpacked file: the load address, then memory from $5800.
    std::vector<uint8_t> out{bytes[0], bytes[1]};
    out.reserve(2 + drazlace_packed_most);
    const size_t body = drazlace_file_size - 2;
    for (size_t i = drazlace_packed_header; i < bytes.size(); ++i) {
        if (bytes[i] != mark) {
            out.push_back(bytes[i]);
        } else {
            if (i + 2 >= bytes.size())
                return std::unexpected("the packed Drazlace picture ends inside a run: it is cut short");
            // A count of 0 stands for 256, the one count a byte can't hold.
            const size_t count = bytes[i + 1] == 0 ? 256 : bytes[i + 1];
            out.insert(out.end(), count, bytes[i + 2]);
            i += 2;
        }
        if (out.size() - 2 > drazlace_packed_most)
            return std::unexpected("the packed Drazlace picture unpacks past $9FFF, the end of its second "
                                   "bitmap: it is not a Drazlace picture");
    }
    if (out.size() - 2 < body)
        return std::unexpected("the packed Drazlace picture unpacks to " + std::to_string(out.size() - 2) +
                               " bytes, a picture is " + std::to_string(body) + ": it is cut short");
    out.resize(drazlace_file_size);
    return out;
}

Result<InterlaceData> read_interlace_file(InterlaceKind kind, std::span<const uint8_t> bytes) {
    if (kind == InterlaceKind::drazlace && is_packed_drazlace(bytes)) {
        Result<std::vector<uint8_t>> unpacked = unpack_drazlace(bytes);
        if (!unpacked) return std::unexpected(std::move(unpacked.error()));
        return read_interlace_file(kind, *unpacked);
    }
    const FileLayout l = layout_of(kind);
    const std::string name(interlace_program_name(kind));
    if (bytes.size() != l.size)
        return std::unexpected(
            "a " + name + " picture is " + std::to_string(l.size) + " bytes with its load address, this file is " +
            std::to_string(bytes.size()) + (bytes.size() < l.size ? ": it is cut short" : ": it is too long"));
    const uint16_t load = uint16_t(bytes[0] | bytes[1] << 8);
    if (load != l.load) {
        static constexpr char hex[] = "0123456789ABCDEF";
        const auto text = [](uint16_t v) {
            return std::string{'$', hex[v >> 12], hex[(v >> 8) & 15], hex[(v >> 4) & 15], hex[v & 15]};
        };
        return std::unexpected("a " + name + " picture loads at " + text(l.load) + ", this file at " +
                               text(load));
    }
    const uint8_t* body = bytes.data() + 2;
    InterlaceData d;
    d.kind = kind;
    for (size_t i = 0; i < interlace_cells; ++i) {
        d.colour[i] = uint8_t(body[l.colour + i] & 15);
        d.screen[0][i] = body[l.screen_a + i];
        d.screen[1][i] = body[l.screen_b + i];
    }
    for (size_t i = 0; i < interlace_bitmap_size; ++i) {
        d.bitmap[0][i] = body[l.bitmap_a + i];
        d.bitmap[1][i] = body[l.bitmap_b + i];
    }
    d.background = uint8_t(body[l.background] & 15);
    return d;
}

}  // namespace zentaril
