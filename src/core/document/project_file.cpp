#include "core/document/project_file.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/base64.h"
#include "core/convert/colour/normalize.h"
#include "core/document/layer_codecs.h"
#include "core/picture/picture_file.h"
#include "core/document/selections.h"
#include "core/document/source_path.h"
#include "core/naming/user_names.h"
#include "core/settings/json_kinds.h"
#include "core/settings/json_writer.h"
#include "core/settings/settings_json.h"

namespace zentaril {

// The project file's one table, for reading and for writing. The paths and
// the hand edits are written as null when absent; the sketch, the imported
// picture, the painted mark, the selections and the recovery member only when
// they hold something.
template <>
struct JsonRecord<ProjectFile> {
    static constexpr std::string_view name = "ProjectFile";
    static ProjectFile defaults() {
        return ProjectFile{0, default_settings(), {}, {}, {}, {}, {}, {}, {}, {}};
    }
    static constexpr auto fields() {
        using R = ProjectFile;
        constexpr JsonNeed optional = JsonNeed::defaulted;
        constexpr JsonWrite when_set = JsonWrite::when_set;
        return std::tuple{json_field("zentaril", &R::zentaril, JsonNeed::required),
                          json_field("settings", &R::settings, JsonNeed::required),
                          json_field("source", &R::source),
                          json_field("source_abs", &R::source_abs),
                          json_field("edits", &R::edits),
                          json_field("sketch", &R::sketch, optional, when_set),
                          json_field("imported", &R::imported, optional, when_set),
                          json_field("painted", &R::painted, optional, when_set),
                          json_field("selections", &R::selections, optional, when_set),
                          json_field("recovery", &R::recovery, optional, when_set)};
    }
};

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
    if (document.source()) {
        if (document.source()->path.empty()) return std::nullopt;
        return relative_source_path(folder, home, recovery, document.source()->path, std::nullopt);
    }
    if (document.source_lost() && !document.source_lost()->candidates.empty()) {
        const auto& candidates = document.source_lost()->candidates;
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

std::string project_file_text(const Document& document, const fs::path& target,
                              const std::optional<nlohmann::json>& recovery) {
    ProjectFile file;
    file.zentaril = project_file_version;
    file.settings = document.settings();
    if (const std::optional<SourceTexts> texts =
            source_texts(document, target, recovery.has_value())) {
        file.source = texts->source;
        file.source_abs = texts->source_abs;
    }
    const bool has_edit = document.edits().has_edit();
    if (has_edit) file.edits = encode_edits(document.edits().bytes);
    if (has_visible_sketch(document.sketch())) file.sketch = encode_sketch(document.sketch().pixels);
    if (document.imported()) {
        const ImportedPicture& imported = *document.imported();
        ImportFile& out = file.imported.emplace();
        out.name = imported.name;
        out.read_as = imported.read_as;
        out.settings = imported.settings;
        if (imported.picture) out.picture = encode_edits(imported.picture->bytes);
    }
    if (document.painted() && document.painted()->settings == document.settings() && has_edit)
        file.painted = document.painted()->quality;
    file.selections.reserve(document.selections().size());
    for (const SavedSelection& selection : document.selections()) {
        SelectionFile& out = file.selections.emplace_back();
        out.name = selection.name;
        out.w = selection.w;
        out.h = selection.h;
        out.px = {selection.px[0], selection.px[1]};
        if (selection.mask) out.mask = encode_mask(*selection.mask);
    }
    file.recovery = recovery;
    JsonTextWriter w(JsonTextWriter::Layout::pretty, "  ");
    write_json_text(w, file);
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
    path_ = target;
    dirty_ = false;
    return {};
}

CoreResult<OpenedProject> open_project_file(const fs::path& path, uint64_t picture_limit) {
    auto text = read_utf8_file(path);
    if (!text) return std::unexpected(std::move(text.error()));
    auto file = read_json_text<ProjectFile>(*text);
    if (!file) return std::unexpected(CoreError::json(file.error().to_string()));
    if (file->zentaril > project_file_version)
        return std::unexpected(CoreError::message("this project was saved by a newer Zentaril"));

    const Settings settings = normalize_settings(file->settings);
    const size_t w = settings.w, h = settings.h;
    DocumentContent content;
    content.settings = settings;
    std::optional<std::string> missing_source;
    std::optional<SourceShortOfMemory> short_of_memory;
    // A source that couldn't be decoded for want of memory is told apart
    // from a damaged one, with its size, for the caller to word.
    const auto note_memory = [&](const std::string& name, const CoreError& error) {
        if (error.memory != CoreError::Memory::enough) short_of_memory = SourceShortOfMemory{name, error};
    };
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
            content.source_lost = LostSource{*file->source, normal, std::nullopt};
            missing_source = *file->source;
        } else {
            // Only a regular file within the decoders' limit is read: a
            // shared project may name a pipe or a device.
            auto picture = read_picture_file(*found, picture_limit);
            if (picture) {
                content.source = SourcePicture{
                    file_name_text(*found), *found,
                    std::make_shared<const DecodedPicture>(std::move(*picture))};
            } else {
                // The note has words of its own before the reason, so it
                // takes the decoder's or the system's words alone.
                note_memory(file_name_text(*found), picture.error());
                std::string why = picture.error().detail;
                notes.push_back("The source picture " + *file->source + " couldn't be read: " + why + ".");
                content.source_lost = LostSource{*file->source, normal, std::move(why)};
            }
        }
    }

    // A recovery copy of a picture that came without a path carries the
    // picture file itself, and its source comes back from those bytes.
    if (!file->source && file->recovery && file->recovery->is_object()) {
        const nlohmann::json& recovery = *file->recovery;
        const auto carried = recovery.find(recovery_source_key);
        if (carried != recovery.end() && carried->is_string()) {
            auto bytes = base64_decode(carried->get_ref<const std::string&>());
            auto picture = bytes ? decode_picture(*bytes, picture_limit) : CoreResult<DecodedPicture>(std::unexpected(
                                                                 CoreError::message("its text is not base64")));
            const auto name = recovery.find("source");
            const std::string shown =
                name != recovery.end() && name->is_string() ? name->get<std::string>() : std::string("pasted");
            if (picture) {
                content.source = SourcePicture{
                    shown, {}, std::make_shared<const DecodedPicture>(std::move(*picture)),
                    std::make_shared<const std::vector<uint8_t>>(std::move(*bytes))};
            } else {
                note_memory(shown, picture.error());
                notes.push_back("The source picture " + shown + " couldn't be read: " + picture.error().detail + ".");
                left_out = true;
            }
        }
    }

    content.edits = EditLayer::blank(w, h);
    if (file->edits) {
        if (auto edits = decode_edits(w, h, *file->edits)) {
            content.edits = std::move(*edits);
        } else {
            notes.push_back("The hand edits couldn't be read and were left out.");
            left_out = true;
        }
    }

    content.sketch = SketchLayer::blank(w, h);
    if (file->sketch) {
        if (auto sketch = decode_sketch(w, h, *file->sketch)) {
            content.sketch = std::move(*sketch);
        } else {
            notes.push_back("The sketch couldn't be read and was left out.");
            left_out = true;
        }
    }

    if (file->imported) {
        const Settings own = normalize_settings(file->imported->settings);
        if (auto layer = decode_edits(own.w, own.h, file->imported->picture)) {
            content.imported = ImportedPicture{own, file->imported->name, file->imported->read_as,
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
    // The names taken so far, trimmed and lower-cased as the comparison of
    // names takes them: a file may hold many selections, and comparing each
    // name with all the earlier ones would grow with their square.
    std::unordered_set<std::string> taken_names;
    taken_names.reserve(file->selections.size());
    for (const SelectionFile& record : file->selections) {
        auto name = selection_name(record.name);
        if (!name) {
            ++skipped;
            continue;
        }
        std::string key = lower_case(trim_white_space(*name));
        if (taken_names.contains(key)) {
            ++skipped;
            continue;
        }
        auto selection = read_saved_selection(std::move(*name), record.w, record.h, record.px.first,
                                              record.px.second, record.mask);
        if (!selection) {
            ++skipped;
            continue;
        }
        taken_names.insert(std::move(key));
        content.selections.push_back(std::move(*selection));
    }
    if (skipped == 1) notes.push_back("A saved selection couldn't be read and was left out.");
    if (skipped > 1) notes.push_back("Some saved selections couldn't be read and were left out.");
    left_out = left_out || skipped > 0;

    if (file->painted) content.painted = PaintedRecord{settings, *file->painted};
    Document document(std::move(content));
    document.set_path(path);
    // Work that was left out is work the file no longer holds.
    if (left_out) document.mark_dirty();

    OpenedProject opened{std::move(document), std::move(missing_source), std::nullopt,
                         std::move(short_of_memory)};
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
