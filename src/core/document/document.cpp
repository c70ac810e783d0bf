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
    : settings_(new_document_settings(format)),
      edits_(EditLayer::blank(settings_.w, settings_.h)),
      sketch_(SketchLayer::blank(settings_.w, settings_.h)) {}

Document::Document(DocumentContent content)
    : settings_(std::move(content.settings)),
      source_(std::move(content.source)),
      source_lost_(std::move(content.source_lost)),
      imported_(std::move(content.imported)),
      edits_(std::move(content.edits)),
      sketch_(std::move(content.sketch)),
      painted_(std::move(content.painted)),
      selections_(std::move(content.selections)) {}

void Document::set_imported_name(std::string name) {
    if (imported_) imported_->name = std::move(name);
}

void Document::set_imported_path(const std::filesystem::path& path) {
    if (imported_) imported_->path = path;
}

std::optional<std::string_view> Document::take_history_note() {
    if (history_note_ != HistoryNote::due) return std::nullopt;
    history_note_ = HistoryNote::shown;
    return history_note_text;
}

const RenderedSource* Document::refresh_rendered_source(const Settings& wanted) {
    if (!source_) return nullptr;
    if (!rendered_source_ || !render_key_matches(*rendered_source_, wanted)) {
        // The old rendering goes along so that its shrunk and turned copies
        // can be reused.
        std::optional<RenderedSource> previous = std::move(rendered_source_);
        rendered_source_.reset();
        rendered_source_ = render_source(*source_->pixels, normalize_settings(wanted), std::move(previous));
    }
    return &*rendered_source_;
}

Result<const Conversion*> Document::converted() {
    if (conversion_) return &*conversion_;
    Settings wanted = settings_;
    if (painted_ && painted_->quality == Quality::best && painted_->settings == settings_)
        wanted.quality = Quality::best;
    const RenderedSource* rendered = refresh_rendered_source(wanted);
    auto made = convert(wanted, rendered);
    if (!made) return std::unexpected(std::move(made.error()));
    conversion_ = std::move(*made);
    return &*conversion_;
}

bool Document::refine_held() const {
    return painted_ && painted_->settings == settings_ && edits_.has_edit();
}

Result<bool> Document::refine() {
    if (refine_held()) return false;
    if (!refines(settings_.format) || settings_.quality != Quality::fast) return false;
    if (conversion_ && conversion_->settings.quality == Quality::best) return false;
    if (!source_) return false;
    Settings best = settings_;
    best.quality = Quality::best;
    const RenderedSource* rendered = refresh_rendered_source(best);
    auto made = convert(best, rendered);
    if (!made) return std::unexpected(std::move(made.error()));
    conversion_ = std::move(*made);
    return true;
}

void Document::drop_refined_result() {
    if (conversion_ && conversion_->settings.quality == Quality::best &&
        settings_.quality == Quality::fast)
        conversion_.reset();
}

std::optional<std::vector<uint8_t>> Document::framed_source() {
    const RenderedSource* rendered = refresh_rendered_source(settings_);
    if (!rendered) return std::nullopt;
    return preview_target(*rendered, settings_);
}

std::optional<PaintedChange> Document::set_painted(std::optional<PaintedRecord> record) {
    if (painted_ == record) return std::nullopt;
    PaintedChange change{std::move(painted_), record};
    painted_ = std::move(record);
    return change;
}

}  // namespace zentaril
