#include "core/document/document.h"

#include "core/convert/format_info.h"
#include "core/convert/normalize.h"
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

// The formats whose conversion has a slower best-quality pass.
bool refines(Format format) {
    switch (format) {
        case Format::hires:
        case Format::koala:
        case Format::hiresfli:
        case Format::koalafli:
        case Format::afli:
        case Format::fli:
        case Format::koalascpu: return true;
        default: return false;
    }
}

}  // namespace

Document::Document(Format format)
    : settings(new_document_settings(format)),
      edits(EditLayer::blank(settings.w, settings.h)),
      sketch(SketchLayer::blank(settings.w, settings.h)) {}

const RenderedSource* Document::refresh_rendered_source(const Settings& wanted) {
    if (!source) return nullptr;
    if (!rendered_source || !render_key_matches(*rendered_source, wanted)) {
        // The old rendering goes along so that its shrunk and turned copies
        // can be reused.
        std::optional<RenderedSource> previous = std::move(rendered_source);
        rendered_source.reset();
        rendered_source = render_source(*source->pixels, normalize_settings(wanted), std::move(previous));
    }
    return &*rendered_source;
}

Result<const Conversion*> Document::converted() {
    if (conversion) return &*conversion;
    Settings wanted = settings;
    if (painted && painted->quality == Quality::best && painted->settings == settings)
        wanted.quality = Quality::best;
    const RenderedSource* rendered = refresh_rendered_source(wanted);
    auto made = convert(wanted, rendered);
    if (!made) return std::unexpected(std::move(made.error()));
    conversion = std::move(*made);
    return &*conversion;
}

bool Document::refine_held() const {
    return painted && painted->settings == settings && edits.has_edit();
}

Result<bool> Document::refine() {
    if (refine_held()) return false;
    if (!refines(settings.format) || settings.quality != Quality::fast) return false;
    if (conversion && conversion->settings.quality == Quality::best) return false;
    if (!source) return false;
    Settings best = settings;
    best.quality = Quality::best;
    const RenderedSource* rendered = refresh_rendered_source(best);
    auto made = convert(best, rendered);
    if (!made) return std::unexpected(std::move(made.error()));
    conversion = std::move(*made);
    return true;
}

void Document::drop_refined_result() {
    if (conversion && conversion->settings.quality == Quality::best &&
        settings.quality == Quality::fast)
        conversion.reset();
}

std::optional<std::vector<uint8_t>> Document::framed_source() {
    const RenderedSource* rendered = refresh_rendered_source(settings);
    if (!rendered) return std::nullopt;
    return preview_target(*rendered, settings);
}

std::optional<PaintedChange> Document::set_painted(std::optional<PaintedRecord> record) {
    if (painted == record) return std::nullopt;
    PaintedChange change{std::move(painted), record};
    painted = std::move(record);
    return change;
}

}  // namespace zentaril
