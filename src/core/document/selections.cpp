#include "core/document/selections.h"

#include <algorithm>
#include <memory>

#include <fmt/core.h>
#include <tbb/parallel_for.h>

#include "core/document/document.h"
#include "core/naming/user_names.h"

namespace zentaril {
namespace {

// The byte length of the first `limit` characters of UTF-8 text (a stray
// byte counts as one character).
size_t prefix_of_characters(std::string_view text, size_t limit) {
    size_t at = 0;
    for (size_t count = 0; count < limit && at < text.size(); ++count) {
        ++at;
        while (at < text.size() && (uint8_t(text[at]) & 0xC0) == 0x80) ++at;
    }
    return at;
}

bool same_mask(const SavedSelection& a, const SavedSelection& b) {
    if (a.mask == b.mask) return true;
    return a.mask && b.mask && *a.mask == *b.mask;
}

// The old row or column that a new one falls on, or nothing when the
// product does not fit (it lies outside any mask then).
std::optional<uint64_t> old_position(uint64_t wanted_px, uint64_t position, uint64_t stored_px) {
    uint64_t product = 0;
    if (__builtin_mul_overflow(wanted_px, position, &product)) return std::nullopt;
    return product / stored_px;
}

}  // namespace

CoreResult<std::string> selection_name(std::string_view name) {
    const std::string_view trimmed = trim_white_space(name);
    const std::string_view cut = trimmed.substr(0, prefix_of_characters(trimmed, selection_name_limit));
    if (cut.empty()) return std::unexpected(CoreError::message("A selection needs a name."));
    return std::string(trim_white_space_end(cut));
}

CoreResult<SavedSelection> make_saved_selection(std::string name, uint64_t w, uint64_t h,
                                                uint64_t px_w, uint64_t px_h,
                                                std::span<const uint8_t> mask) {
    const auto side_ok = [](uint64_t side) { return side >= 1 && side <= selection_side_limit; };
    const auto pixel_ok = [](uint64_t px) { return px >= 1 && px <= selection_pixel_limit; };
    if (!side_ok(w) || !side_ok(h))
        return std::unexpected(CoreError::message(
            fmt::format("the selection's size {} \u00d7 {} isn't a picture's", w, h)));
    if (!pixel_ok(px_w) || !pixel_ok(px_h))
        return std::unexpected(CoreError::message(
            fmt::format("the selection's pixels ({} \u00d7 {}) aren't a picture's", px_w, px_h)));
    if (mask.size() != w * h)
        return std::unexpected(CoreError::message(
            fmt::format("the selection has {} pixels, not {} \u00d7 {}", mask.size(), w, h)));
    auto bytes = std::make_shared<std::vector<uint8_t>>(mask.size());
    std::transform(mask.begin(), mask.end(), bytes->begin(),
                   [](uint8_t b) { return uint8_t(b != 0); });
    SavedSelection selection;
    selection.name = std::move(name);
    selection.mask = std::move(bytes);
    selection.w = size_t(w);
    selection.h = size_t(h);
    selection.px = {size_t(px_w), size_t(px_h)};
    return selection;
}

std::vector<uint8_t> resize_selection_mask(const SavedSelection& selection, uint64_t w, uint64_t h,
                                           uint64_t px_w, uint64_t px_h) {
    const std::vector<uint8_t> empty;
    const std::vector<uint8_t>& old = selection.mask ? *selection.mask : empty;
    if (w == selection.w && h == selection.h && px_w == selection.px[0] &&
        px_h == selection.px[1])
        return old;
    std::vector<uint8_t> out(size_t(w * h), 0);
    // A stored pixel size of 0 can only come from a selection not made by
    // make_saved_selection; it keeps nothing rather than dividing by zero.
    if (selection.px[0] == 0 || selection.px[1] == 0 || old.size() < selection.w * selection.h)
        return out;
    // Map every new column once. The old column grows with the new one, so
    // the columns that land inside the stored mask are a prefix of the row.
    std::vector<uint32_t> columns;
    columns.reserve(size_t(w));
    for (uint64_t k = 0; k < w; ++k) {
        auto column = old_position(px_w, k, selection.px[0]);
        if (!column || *column >= selection.w) break;
        columns.push_back(uint32_t(*column));
    }
    // Each row writes only its own slice, so the bytes are the same at any
    // thread count.
    tbb::parallel_for(size_t(0), size_t(h), [&](size_t i) {
        auto row = old_position(px_h, i, selection.px[1]);
        if (!row || *row >= selection.h) return;
        const uint8_t* from = old.data() + size_t(*row) * selection.w;
        uint8_t* to = out.data() + i * size_t(w);
        for (size_t k = 0; k < columns.size(); ++k) to[k] = from[columns[k]];
    });
    return out;
}

const SavedSelection* find_selection(const std::vector<SavedSelection>& list,
                                     std::string_view name) {
    for (const SavedSelection& selection : list)
        if (names_equal_ignore_case(selection.name, name)) return &selection;
    return nullptr;
}

CoreResult<bool> Document::save_selection(std::string_view name, uint64_t w, uint64_t h,
                                          uint64_t px_w, uint64_t px_h,
                                          std::span<const uint8_t> mask) {
    auto cleaned = selection_name(name);
    if (!cleaned) return std::unexpected(std::move(cleaned.error()));
    auto made = make_saved_selection(*cleaned, w, h, px_w, px_h, mask);
    if (!made) return std::unexpected(std::move(made.error()));

    std::vector<SavedSelection> list = content_.selections;
    auto found = std::find_if(list.begin(), list.end(), [&](const SavedSelection& s) {
        return names_equal_ignore_case(s.name, made->name);
    });
    std::string label;
    if (found != list.end()) {
        if (found->name == made->name && found->w == made->w && found->h == made->h &&
            found->px == made->px && same_mask(*found, *made))
            return false;
        label = fmt::format("Update selection \u201c{}\u201d", made->name);
        *found = std::move(*made);
    } else {
        label = fmt::format("Save selection \u201c{}\u201d", made->name);
        list.push_back(std::move(*made));
    }
    commit_selections(std::move(list), std::move(label));
    return true;
}

std::optional<std::vector<uint8_t>> Document::load_selection(std::string_view name, uint64_t w,
                                                             uint64_t h, uint64_t px_w,
                                                             uint64_t px_h) const {
    const SavedSelection* selection = find_selection(content_.selections, name);
    if (!selection) return std::nullopt;
    return resize_selection_mask(*selection, w, h, px_w, px_h);
}

CoreResult<bool> Document::rename_selection(std::string_view name, std::string_view to) {
    auto cleaned = selection_name(to);
    if (!cleaned) return std::unexpected(std::move(cleaned.error()));
    for (const SavedSelection& other : content_.selections)
        if (names_equal_ignore_case(other.name, *cleaned) &&
            !names_equal_ignore_case(other.name, name))
            return std::unexpected(CoreError::message(
                fmt::format("There's already a selection called {}.", other.name)));

    std::vector<SavedSelection> list = content_.selections;
    auto found = std::find_if(list.begin(), list.end(), [&](const SavedSelection& s) {
        return names_equal_ignore_case(s.name, name);
    });
    if (found == list.end())
        return std::unexpected(CoreError::message(fmt::format("No selection called {}.", name)));
    if (found->name == *cleaned) return false;
    std::string label =
        fmt::format("Rename selection \u201c{}\u201d to \u201c{}\u201d", found->name, *cleaned);
    found->name = std::move(*cleaned);
    commit_selections(std::move(list), std::move(label));
    return true;
}

bool Document::delete_selection(std::string_view name) {
    std::vector<SavedSelection> list = content_.selections;
    auto found = std::find_if(list.begin(), list.end(), [&](const SavedSelection& s) {
        return names_equal_ignore_case(s.name, name);
    });
    if (found == list.end()) return false;
    std::string label = fmt::format("Delete selection \u201c{}\u201d", found->name);
    list.erase(found);
    commit_selections(std::move(list), std::move(label));
    return true;
}

void Document::commit_selections(std::vector<SavedSelection> list, std::string label) {
    HistoryStep step;
    step.label = std::move(label);
    // The two lists share their masks, so keeping both costs only the list.
    std::vector<SavedSelection> before = std::move(content_.selections);
    content_.selections = list;
    step.selections = Swap<std::vector<SavedSelection>>{std::move(before), std::move(list)};
    push_step(std::move(step));
}

}  // namespace zentaril
