#include "core/document/project_file.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include "core/convert/normalize.h"
#include "core/document/layer_codecs.h"
#include "core/picture/picture_file.h"
#include "core/document/selections.h"
#include "core/document/source_path.h"
#include "core/naming/user_names.h"
#include "core/settings/json_writer.h"
#include "core/settings/settings_text.h"

namespace zentaril {

// The one member of a file that the list of recovery copies reads; the rest
// of the file is skipped unread.
struct RecoveryInfo {
    std::optional<nlohmann::json> recovery;
};

template <>
struct JsonRecord<RecoveryInfo> {
    static constexpr std::string_view name = "Info";
    static constexpr auto fields() {
        return std::tuple{json_field("recovery", &RecoveryInfo::recovery)};
    }
};

namespace {

namespace fs = std::filesystem;

constexpr std::string_view picture_error_prefix = "couldn't read the picture: ";

// The folder a path names, absolute and normalised; "." stays "." when the
// current folder can't be found.
fs::path absolute_folder(const fs::path& folder) {
    std::error_code ec;
    const fs::path made = fs::absolute(folder, ec);
    if (ec) return folder;
    return normalize_path(made);
}

fs::path parent_or_dot(const fs::path& path) {
    fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

std::optional<SourceTexts> source_texts(const Document& document, const fs::path& target,
                                        bool recovery) {
    const fs::path folder = absolute_folder(parent_or_dot(target));
    std::optional<fs::path> home = home_folder();
    if (home) home = absolute_folder(*home);
    if (document.source) {
        if (document.source->path.empty()) return std::nullopt;
        return relative_source_path(folder, home, recovery, document.source->path, std::nullopt);
    }
    if (document.source_lost && !document.source_lost->candidates.empty()) {
        const auto& candidates = document.source_lost->candidates;
        std::optional<fs::path> second;
        if (candidates.size() > 1) second = candidates[1];
        return relative_source_path(folder, home, recovery, candidates[0], second);
    }
    return std::nullopt;
}

bool has_visible_sketch(const SketchLayer& sketch) {
    for (const uint32_t pixel : sketch.pixels) {
        uint8_t rgba[4];
        std::memcpy(rgba, &pixel, 4);
        if (rgba[3] != 0) return true;
    }
    return false;
}

// The whole file as text that is valid UTF-8. Projects come from other
// people and name no device, but a shared path may: only a regular file of
// at most project_file_limit bytes is read, without waiting on a pipe.
CoreResult<std::string> read_utf8_file(const fs::path& path) {
    auto bytes = read_regular_file(path, project_file_limit);
    if (!bytes) {
        const std::error_code& error = bytes.error();
        if (error == PictureFileError::not_regular)
            return std::unexpected(CoreError::io("it isn't an ordinary file (it is a folder, a device or a pipe)"));
        if (error == PictureFileError::too_large)
            return std::unexpected(CoreError::io("it is larger than 64 MiB, more than any project Zentaril writes"));
        return std::unexpected(CoreError::os(error.value()));
    }
    std::string text(bytes->begin(), bytes->end());
    if (!is_valid_utf8(text)) {
        // Bytes that aren't UTF-8 aren't JSON either: the user is told where
        // reading stopped, as for any other file that isn't a project (a
        // picture opened by mistake stops at its first byte).
        auto read = read_json_bytes<ProjectFile>(*bytes);
        return std::unexpected(CoreError::json(read ? std::string("invalid unicode code point")
                                                    : read.error().to_string()));
    }
    return text;
}

std::string file_name_text(const fs::path& path) {
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return {};
    return path_text(name);
}

}  // namespace

std::string strip_picture_error_prefix(std::string_view text) {
    while (text.substr(0, picture_error_prefix.size()) == picture_error_prefix)
        text.remove_prefix(picture_error_prefix.size());
    return std::string(text);
}

std::string project_file_text(const Document& document, const fs::path& target,
                              const std::optional<nlohmann::json>& recovery) {
    JsonTextWriter w(JsonTextWriter::Layout::pretty, "  ");
    w.begin_object();
    u32_field_to_json(w, "zentaril", project_file_version);
    settings_to_json(w, document.settings);
    const std::optional<SourceTexts> texts = source_texts(document, target, recovery.has_value());
    opt_string_field_to_json(w, "source",
                             texts ? std::optional<std::string>(texts->source) : std::nullopt);
    opt_string_field_to_json(w, "source_abs",
                             texts ? std::optional<std::string>(texts->source_abs) : std::nullopt);
    const bool has_edit = document.edits.has_edit();
    opt_string_field_to_json(w, "edits",
                             has_edit ? std::optional<std::string>(encode_edits(document.edits.bytes))
                                      : std::nullopt);
    if (has_visible_sketch(document.sketch))
        string_field_to_json(w, "sketch", encode_sketch(document.sketch.pixels));
    if (document.imported) {
        const ImportedPicture& imported = *document.imported;
        ImportFile file;
        file.name = imported.name;
        file.read_as = imported.read_as;
        file.settings = imported.settings;
        if (imported.picture) file.picture = encode_edits(imported.picture->bytes);
        imported_to_json(w, file);
    }
    if (document.painted && document.painted->settings == document.settings && has_edit)
        painted_to_json(w, document.painted->quality);
    if (!document.selections.empty()) {
        std::vector<SelectionFile> files;
        files.reserve(document.selections.size());
        for (const SavedSelection& selection : document.selections) {
            SelectionFile file;
            file.name = selection.name;
            file.w = selection.w;
            file.h = selection.h;
            file.px = {selection.px[0], selection.px[1]};
            if (selection.mask) file.mask = encode_mask(*selection.mask);
            files.push_back(std::move(file));
        }
        selections_to_json(w, files);
    }
    if (recovery) recovery_to_json(w, recovery);
    w.end_object();
    return w.take_text();
}

CoreResult<void> save_project_file(const Document& document, const fs::path& target,
                                   const std::optional<nlohmann::json>& recovery,
                                   const FileWriter& write) {
    const std::string text = project_file_text(document, target, recovery);
    const auto written = write(
        target, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    if (!written) {
        const std::error_code& error = written.error();
        if (error.category() == std::generic_category() || error.category() == std::system_category())
            return std::unexpected(CoreError::os(error.value()));
        return std::unexpected(CoreError::io(error.message()));
    }
    return {};
}

CoreResult<void> Document::save(const fs::path& target, const FileWriter& write) {
    if (auto saved = save_project_file(*this, target, std::nullopt, write); !saved) return saved;
    path = target;
    dirty = false;
    return {};
}

CoreResult<OpenedProject> open_project_file(const fs::path& path) {
    auto text = read_utf8_file(path);
    if (!text) return std::unexpected(std::move(text.error()));
    auto file = read_json_text<ProjectFile>(*text);
    if (!file) return std::unexpected(CoreError::json(file.error().to_string()));
    if (file->zentaril > project_file_version)
        return std::unexpected(CoreError::message("this project was saved by a newer Zentaril"));

    const Settings settings = normalize_settings(file->settings);
    const size_t w = settings.w, h = settings.h;
    Document document(settings.format);
    document.settings = settings;
    std::optional<std::string> missing_source;
    bool left_out = false;
    std::vector<std::string> notes;

    if (file->source) {
        const fs::path folder = parent_or_dot(path);
        const std::optional<fs::path> home = home_folder();
        std::vector<fs::path> candidates{resolve_source_path(*file->source, folder, home)};
        if (file->source_abs) candidates.push_back(resolve_source_path(*file->source_abs, folder, home));
        std::vector<fs::path> normal;
        for (const fs::path& candidate : candidates) normal.push_back(normalize_path(candidate));
        const fs::path* found = nullptr;
        for (const fs::path& candidate : candidates) {
            std::error_code ec;
            if (fs::exists(candidate, ec)) {
                found = &candidate;
                break;
            }
        }
        if (!found) {
            document.source_lost = LostSource{*file->source, normal, std::nullopt};
            missing_source = *file->source;
        } else {
            // Only a regular file within the decoders' limit is read: a
            // shared project may name a pipe or a device.
            auto picture = read_picture_file(*found);
            if (picture) {
                document.source = SourcePicture{
                    file_name_text(*found), *found,
                    std::make_shared<const DecodedPicture>(std::move(*picture))};
            } else {
                std::string why = strip_picture_error_prefix(picture.error().text());
                notes.push_back("The source picture " + *file->source + " couldn't be read: " + why + ".");
                document.source_lost = LostSource{*file->source, normal, std::move(why)};
            }
        }
    }

    document.edits = EditLayer::blank(w, h);
    if (file->edits) {
        if (auto edits = decode_edits(w, h, *file->edits)) {
            document.edits = std::move(*edits);
        } else {
            notes.push_back("The hand edits couldn't be read and were left out.");
            left_out = true;
        }
    }

    document.sketch = SketchLayer::blank(w, h);
    if (file->sketch) {
        if (auto sketch = decode_sketch(w, h, *file->sketch)) {
            document.sketch = std::move(*sketch);
        } else {
            notes.push_back("The sketch couldn't be read and was left out.");
            left_out = true;
        }
    }

    if (file->imported) {
        const Settings own = normalize_settings(file->imported->settings);
        if (auto layer = decode_edits(own.w, own.h, file->imported->picture)) {
            document.imported = ImportedPicture{own, file->imported->name, file->imported->read_as,
                                                std::nullopt,
                                                std::make_shared<const EditLayer>(std::move(*layer))};
        } else {
            notes.push_back(
                "The opened file's own picture couldn't be read and was left out: every pixel "
                "counts as a hand edit.");
            left_out = true;
        }
    }

    size_t skipped = 0;
    for (const SelectionFile& record : file->selections) {
        auto name = selection_name(record.name);
        if (!name) {
            ++skipped;
            continue;
        }
        bool taken = false;
        for (const SavedSelection& accepted : document.selections)
            if (names_equal_ignore_case(accepted.name, *name)) taken = true;
        if (taken) {
            ++skipped;
            continue;
        }
        auto selection = read_saved_selection(std::move(*name), record.w, record.h, record.px.first,
                                              record.px.second, record.mask);
        if (!selection) {
            ++skipped;
            continue;
        }
        document.selections.push_back(std::move(*selection));
    }
    if (skipped == 1) notes.push_back("A saved selection couldn't be read and was left out.");
    if (skipped > 1) notes.push_back("Some saved selections couldn't be read and were left out.");
    left_out = left_out || skipped > 0;

    if (file->painted) document.painted = PaintedRecord{settings, *file->painted};
    document.path = path;
    document.dirty = left_out;

    OpenedProject opened{std::move(document), std::move(missing_source), std::nullopt};
    if (!notes.empty()) {
        std::string joined;
        for (const std::string& note : notes) {
            if (!joined.empty()) joined.push_back(' ');
            joined += note;
        }
        opened.note = std::move(joined);
    }
    return opened;
}

std::optional<nlohmann::json> read_recovery_info(const fs::path& path) {
    auto text = read_utf8_file(path);
    if (!text) return std::nullopt;
    auto info = read_json_text<RecoveryInfo>(*text);
    if (!info || !info->recovery || info->recovery->is_null()) return std::nullopt;
    return std::move(info->recovery);
}

}  // namespace zentaril
