#include "core/document/document.h"

#include "core/convert/format_info.h"

namespace zentaril {
namespace {

// The settings of a new document: the defaults in the given format, at the
// format's own default size.
Settings new_document_settings(Format format) {
    Settings settings = default_settings();
    settings.format = format;
    const FormatInfo& info = format_info(format);
    settings.w = info.w;
    settings.h = info.h;
    return settings;
}

}  // namespace

Document::Document(Format format)
    : settings(new_document_settings(format)),
      edits(EditLayer::blank(settings.w, settings.h)),
      sketch(SketchLayer::blank(settings.w, settings.h)) {}

}  // namespace zentaril
