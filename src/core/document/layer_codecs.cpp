#include "core/document/layer_codecs.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>

#include <fmt/core.h>

namespace zentaril {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void append_count(std::string& out, uint64_t count) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, count).ptr;
    out.append(digits, end);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Calls `piece` for every stretch between separators, in order, empty ones
// included; stops at the first failure.
template <typename Piece>
CoreResult<void> for_each_piece(std::string_view text, Piece&& piece) {
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const size_t end = comma == std::string_view::npos ? text.size() : comma;
        if (auto done = piece(text.substr(start, end - start)); !done) return done;
        if (comma == std::string_view::npos) return {};
        start = comma + 1;
    }
}

// The start of the last whole character of a non-empty UTF-8 piece.
size_t last_character_start(std::string_view piece) {
    size_t at = piece.size() - 1;
    while (at > 0 && (uint8_t(piece[at]) & 0xC0) == 0x80) --at;
    return at;
}

uint32_t pack_rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    const uint8_t bytes[4] = {r, g, b, a};
    uint32_t pixel = 0;
    std::memcpy(&pixel, bytes, 4);
    return pixel;
}

}  // namespace

CoreResult<uint64_t> parse_run_count(std::string_view count, uint64_t filled, uint64_t total) {
    uint64_t n = count.empty() ? 1 : 0;
    bool too_large = false;
    for (const char c : count) {
        if (c < '0' || c > '9')
            return std::unexpected(
                CoreError::message(fmt::format("a run's count '{}' isn't a number", count)));
        const uint64_t digit = uint64_t(c - '0');
        if (n > (std::numeric_limits<uint64_t>::max() - digit) / 10) too_large = true;
        if (!too_large) n = n * 10 + digit;
    }
    if (too_large) n = std::numeric_limits<uint64_t>::max();
    if (n == 0 || n > total || filled > total - n)
        return std::unexpected(CoreError::message(
            fmt::format("a run of {} pixels doesn't fit the picture's {}", count, total)));
    return n;
}

std::string encode_edits(std::span<const uint8_t> bytes) {
    std::string out;
    size_t i = 0;
    while (i < bytes.size()) {
        const uint8_t value = bytes[i];
        size_t end = i + 1;
        while (end < bytes.size() && bytes[end] == value) ++end;
        if (!out.empty()) out.push_back(',');
        if (end - i > 1) append_count(out, end - i);
        out.push_back(value == EditLayer::no_edit ? '.' : hex_digits[value & 0x0F]);
        i = end;
    }
    return out;
}

CoreResult<EditLayer> decode_edits(size_t w, size_t h, std::string_view text) {
    EditLayer layer{std::vector<uint8_t>(w * h, EditLayer::no_edit), w, h};
    const uint64_t total = uint64_t(w) * h;
    uint64_t filled = 0;
    auto done = for_each_piece(text, [&](std::string_view piece) -> CoreResult<void> {
        if (piece.empty()) return {};
        const size_t colour_at = last_character_start(piece);
        const std::string_view colour = piece.substr(colour_at);
        auto count = parse_run_count(piece.substr(0, colour_at), filled, total);
        if (!count) return std::unexpected(std::move(count.error()));
        uint8_t value = EditLayer::no_edit;
        if (colour != ".") {
            const int digit = colour.size() == 1 ? hex_value(colour[0]) : -1;
            if (digit < 0)
                return std::unexpected(CoreError::message(
                    fmt::format("the edits have a run of '{}', not a color", colour)));
            value = uint8_t(digit);
        }
        std::fill_n(layer.bytes.begin() + std::ptrdiff_t(filled), *count, value);
        filled += *count;
        return {};
    });
    if (!done) return std::unexpected(std::move(done.error()));
    if (filled != total)
        return std::unexpected(CoreError::message(
            fmt::format("the edits have {} pixels, the picture {}", filled, total)));
    return layer;
}

std::string encode_sketch(std::span<const uint32_t> pixels) {
    std::string out;
    size_t i = 0;
    while (i < pixels.size()) {
        const uint32_t value = pixels[i];
        size_t end = i + 1;
        while (end < pixels.size() && pixels[end] == value) ++end;
        if (!out.empty()) out.push_back(',');
        if (end - i > 1) append_count(out, end - i);
        uint8_t rgba[4];
        std::memcpy(rgba, &value, 4);
        if (rgba[3] == 0) {
            out.push_back('.');
        } else {
            out.push_back('#');
            for (const uint8_t b : rgba) {
                out.push_back(hex_digits[b >> 4]);
                out.push_back(hex_digits[b & 0x0F]);
            }
        }
        i = end;
    }
    return out;
}

CoreResult<SketchLayer> decode_sketch(size_t w, size_t h, std::string_view text) {
    SketchLayer layer{std::vector<uint32_t>(w * h, 0), w, h};
    const uint64_t total = uint64_t(w) * h;
    uint64_t filled = 0;
    auto done = for_each_piece(text, [&](std::string_view piece) -> CoreResult<void> {
        if (piece.empty()) return {};
        const size_t colour_at = piece.find_first_of("#.");
        if (colour_at == std::string_view::npos)
            return std::unexpected(CoreError::message(
                fmt::format("the sketch has a run '{}' without a color", piece)));
        auto count = parse_run_count(piece.substr(0, colour_at), filled, total);
        if (!count) return std::unexpected(std::move(count.error()));
        const std::string_view colour = piece.substr(colour_at);
        uint32_t value = 0;
        if (colour != ".") {
            int digits[8] = {};
            bool ok = colour.size() == 9 && colour[0] == '#';
            for (size_t k = 0; ok && k < 8; ++k) {
                digits[k] = hex_value(colour[k + 1]);
                ok = digits[k] >= 0;
            }
            if (!ok)
                return std::unexpected(CoreError::message(
                    fmt::format("the sketch has a color '{}', not #rrggbbaa", colour)));
            const uint8_t a = uint8_t(digits[6] * 16 + digits[7]);
            if (a != 0)
                value = pack_rgba(uint8_t(digits[0] * 16 + digits[1]),
                                  uint8_t(digits[2] * 16 + digits[3]),
                                  uint8_t(digits[4] * 16 + digits[5]), a);
        }
        std::fill_n(layer.pixels.begin() + std::ptrdiff_t(filled), *count, value);
        filled += *count;
        return {};
    });
    if (!done) return std::unexpected(std::move(done.error()));
    if (filled != total)
        return std::unexpected(CoreError::message(
            fmt::format("the sketch has {} pixels, the picture {}", filled, total)));
    return layer;
}

std::string encode_mask(std::span<const uint8_t> mask) {
    std::string out;
    size_t i = 0;
    uint8_t expected = 0;
    while (i < mask.size()) {
        size_t end = i;
        while (end < mask.size() && mask[end] == expected) ++end;
        if (!out.empty()) out.push_back(',');
        append_count(out, end - i);
        i = end;
        expected ^= 1;
    }
    return out;
}

CoreResult<SavedSelection> read_saved_selection(std::string name, uint64_t w, uint64_t h,
                                                uint64_t px_w, uint64_t px_h,
                                                std::string_view mask_text) {
    constexpr uint64_t largest_side = 1024;
    if (w < 1 || w > largest_side || h < 1 || h > largest_side)
        return std::unexpected(CoreError::message(
            fmt::format("the selection's size {} \u00d7 {} isn't a picture's", w, h)));
    if (px_w < 1 || px_w > 8 || px_h < 1 || px_h > 8)
        return std::unexpected(CoreError::message(
            fmt::format("the selection's pixels ({} \u00d7 {}) aren't a picture's", px_w, px_h)));
    const uint64_t total = w * h;
    auto mask = std::make_shared<std::vector<uint8_t>>(total, uint8_t{0});
    uint64_t filled = 0;
    size_t index = 0;
    auto done = for_each_piece(mask_text, [&](std::string_view piece) -> CoreResult<void> {
        const size_t number = index++;
        // Only the first run may be empty, written "0", when the mask starts
        // with a selected pixel.
        if (number == 0 && piece == "0") return {};
        if (piece.empty())
            return std::unexpected(CoreError::message("the selection has an empty run"));
        auto count = parse_run_count(piece, filled, total);
        if (!count) return std::unexpected(std::move(count.error()));
        std::fill_n(mask->begin() + std::ptrdiff_t(filled), *count, uint8_t(number % 2));
        filled += *count;
        return {};
    });
    if (!done) return std::unexpected(std::move(done.error()));
    if (filled != total)
        return std::unexpected(CoreError::message(
            fmt::format("the selection has {} pixels, the picture {}", filled, total)));
    SavedSelection selection;
    selection.name = std::move(name);
    selection.mask = std::move(mask);
    selection.w = size_t(w);
    selection.h = size_t(h);
    selection.px = {size_t(px_w), size_t(px_h)};
    return selection;
}

}  // namespace zentaril
