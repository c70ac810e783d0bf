#include "core/document/document.h"

#include <algorithm>

#include "core/convert/colour/format_info.h"
#include "core/convert/lanes/huge_pages.h"
#include "core/convert/colour/normalize.h"
#include "core/pipeline/convert.h"

namespace zentaril {
namespace {

// The settings of a new document: the defaults in the given format, at the
// format's own default size (a width and height of 0 take it).
Settings new_document_settings(Format format) {
    Settings settings = default_settings();
    settings.format = format;
    settings.w = 0;
    settings.h = 0;
    return normalize_settings(settings);
}

// What a new document holds: the settings above and blank layers of their size.
DocumentContent new_document_content(Format format) {
    DocumentContent content;
    content.settings = new_document_settings(format);
    content.edits = EditLayer::blank(content.settings.w, content.settings.h);
    content.sketch = SketchLayer::blank(content.settings.w, content.settings.h);
    return content;
}

// The formats whose conversion has a slower best-quality pass.
bool refines(Format format) {
    switch (format) {
        case Format::hires:
        case Format::koala:
        case Format::hiresfli:
        case Format::koalafli:
        case Format::afli:
        case Format::fli:
        case Format::koalascpu:
        case Format::drazlace:
        case Format::mci: return true;
        default: return false;
    }
}

}  // namespace

Document::Document(Format format) : Document(new_document_content(format)) {}

Document::Document(DocumentContent content) : content_(std::move(content)) {}

void Document::set_imported_name(std::string name) {
    if (content_.imported) content_.imported->name = std::move(name);
}

void Document::set_imported_path(const std::filesystem::path& path) {
    if (content_.imported) content_.imported->path = path;
}

std::optional<std::string_view> Document::take_history_note() {
    if (history_note_ != HistoryNote::due) return std::nullopt;
    history_note_ = HistoryNote::shown;
    return history_note_text;
}

const RenderedSource* Document::refresh_rendered_source(const Settings& wanted) {
    if (!content_.source) return nullptr;
    if (!rendered_source_ || !render_key_matches(*rendered_source_, wanted)) {
        // The old rendering goes along so that its shrunk and turned copies
        // can be reused.
        std::optional<RenderedSource> previous =
            rendered_source_ ? std::move(rendered_source_) : std::move(render_leftovers_);
        rendered_source_.reset();
        render_leftovers_.reset();
        // A turned copy that would pass the picture memory limit with the
        // document's pictures is made as the conversion reads it.
        const uint64_t room = picture_memory_limit - std::min(source_picture_bytes(), picture_memory_limit);
        rendered_source_ = render_source(content_.source->pixels, normalize_settings(wanted), std::move(previous),
                                         kept_source_limit, room);
    }
    return &*rendered_source_;
}

void Document::fit_rendered_source() {
    if (!rendered_source_) return;
    const uint64_t held = std::min(source_picture_bytes(), picture_memory_limit);
    uint64_t room = picture_memory_limit - held;
    const RenderingBytes bytes = rendering_bytes(*rendered_source_);
    if (bytes.shrunk + bytes.turned <= room) {
        // Beside pictures that take most of the picture memory, what the
        // render made and let go (a frame's rows read from a turn made as
        // it is read) goes back to the system rather than stay with the
        // allocator for the next render.
        if (held > picture_memory_limit / 2) give_back_freed_memory();
        return;
    }
    // The composites that fit stay for the next render, which turns one of
    // them rather than shrink the whole source again: the one of the
    // smallest factor first, as every larger factor is shrunk from it.
    std::vector<std::shared_ptr<const ShrunkSource>> shrunk = std::move(rendered_source_->shrunk);
    std::ranges::sort(shrunk, {}, [](const auto& composite) { return composite->factor; });
    rendered_source_.reset();
    for (auto& composite : shrunk) {
        const uint64_t size = shrunk_bytes(*composite);
        if (size > room) continue;
        room -= size;
        if (!render_leftovers_) render_leftovers_.emplace();
        render_leftovers_->shrunk.push_back(std::move(composite));
    }
    shrunk.clear();
    // The copies beside a picture this large are made again at the next
    // render rather than kept; the allocator would keep their pages for it.
    give_back_freed_memory();
}

void Document::let_go_of_rendering() {
    if (!rendered_source_ && !render_leftovers_) return;
    uint64_t let_go = 0;
    for (const auto& rendered : {&rendered_source_, &render_leftovers_})
        if (*rendered) {
            const RenderingBytes bytes = rendering_bytes(**rendered);
            let_go += bytes.shrunk + bytes.turned;
        }
    drop_rendered_source();
    // Copies as large as a big picture's go back to the system at once, so
    // that the picture about to decode has their room; small ones stay with
    // the allocator, which hands their pages to that decode without the
    // page faults of fresh memory.
    if (let_go > picture_memory_limit / 8) give_back_freed_memory();
}

void Document::drop_rendered_source() {
    rendered_source_.reset();
    render_leftovers_.reset();
}

Result<const Conversion*> Document::converted() {
    if (conversion_) return &*conversion_;
    Settings wanted = content_.settings;
    if (content_.painted && content_.painted->quality == Quality::best && content_.painted->settings == content_.settings)
        wanted.quality = Quality::best;
    const RenderedSource* rendered = refresh_rendered_source(wanted);
    auto made = convert(wanted, rendered);
    fit_rendered_source();
    if (!made) return std::unexpected(std::move(made.error()));
    conversion_ = std::move(*made);
    return &*conversion_;
}

bool Document::refine_held() const {
    return content_.painted && content_.painted->settings == content_.settings && content_.edits.has_edit();
}

Result<bool> Document::refine() {
    if (refine_held()) return false;
    if (!refines(content_.settings.format) || content_.settings.quality != Quality::fast) return false;
    if (conversion_ && conversion_->settings.quality == Quality::best) return false;
    if (!content_.source) return false;
    Settings best = content_.settings;
    best.quality = Quality::best;
    const RenderedSource* rendered = refresh_rendered_source(best);
    auto made = convert(best, rendered);
    fit_rendered_source();
    if (!made) return std::unexpected(std::move(made.error()));
    conversion_ = std::move(*made);
    return true;
}

void Document::drop_refined_result() {
    if (conversion_ && conversion_->settings.quality == Quality::best &&
        content_.settings.quality == Quality::fast)
        conversion_.reset();
}

std::optional<std::vector<uint8_t>> Document::framed_source() {
    const RenderedSource* rendered = refresh_rendered_source(content_.settings);
    if (!rendered) return std::nullopt;
    std::vector<uint8_t> target = preview_target(*rendered, content_.settings);
    fit_rendered_source();
    return target;
}

std::optional<PaintedChange> Document::set_painted(std::optional<PaintedRecord> record) {
    if (content_.painted == record) return std::nullopt;
    PaintedChange change{std::move(content_.painted), record};
    content_.painted = std::move(record);
    return change;
}

}  // namespace zentaril
