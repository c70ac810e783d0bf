#include "core/preset/presets_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/document/source_path.h"
#include "core/naming/user_names.h"
#include "core/picture/picture_file.h"
#include "core/settings/json_kinds.h"
#include "core/settings/json_writer.h"
#include "core/settings/settings_json.h"
#include "platform/durable_write.h"
#include "platform/private_folder.h"

namespace zentaril {

// The file's one table, for reading and writing: "presets" then "for_new".
template <>
struct JsonRecord<Presets> {
    static constexpr std::string_view name = "Presets";
    static constexpr auto fields() {
        return std::tuple{json_field("presets", &Presets::presets),
                          json_field("for_new", &Presets::for_new)};
    }
};

namespace {

namespace fs = std::filesystem;

// A file-system error in the words every other file error of the program
// uses: the system's message and its number.
CoreError system_error_of(const std::error_code& error) {
    if (error.category() == std::generic_category() || error.category() == std::system_category())
        return CoreError::os(error.value());
    return CoreError::io(error.message());
}

// The path with its extension "json" replaced by `extension`; a name
// without that extension gets `extension` added, so the result always
// differs from the path.
fs::path with_extension(const fs::path& path, std::string_view extension) {
    fs::path out = path;
    if (out.extension() == ".json") out.replace_extension(std::string(".") + std::string(extension));
    else out += std::string(".") + std::string(extension);
    return out;
}

bool entry_exists(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

CoreResult<Presets> read_presets_file(const fs::path& path) {
    auto bytes = read_regular_file(path);
    if (!bytes) {
        if (bytes.error() == std::errc::no_such_file_or_directory) return Presets{};
        // A folder in the file's place gets the system's own words for
        // reading one, not the picture reader's refusal of non-files.
        std::error_code error = bytes.error();
        std::error_code status;
        if (error == make_error_code(PictureFileError::not_regular) && fs::is_directory(path, status))
            error = std::error_code(EISDIR, std::system_category());
        return std::unexpected(CoreError::io(path_text(path) + ": " + system_error_of(error).text()));
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (!is_valid_utf8(text))
        return std::unexpected(
            CoreError::io(path_text(path) + ": stream did not contain valid UTF-8"));
    auto presets = read_json_text<Presets>(text);
    if (!presets)
        return std::unexpected(CoreError::json(path_text(path) + " isn't a presets file: " +
                                               presets.error().to_string()));
    return std::move(*presets);
}

std::string presets_file_text(const Presets& presets) {
    JsonTextWriter w(JsonTextWriter::Layout::pretty, "  ");
    write_json_text(w, presets);
    return w.take_text();
}

CoreResult<void> write_presets_file(const Presets& presets, const fs::path& path) {
    const fs::path folder = path.parent_path();
    if (!folder.empty()) {
        std::string why;
        if (const std::error_code error = make_private_folders(folder, &why))
            return std::unexpected(why.empty() ? system_error_of(error) : CoreError::message(why));
    }
    const std::string text = presets_file_text(presets);
    auto written = write_file_durably(
        path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    if (!written) return std::unexpected(system_error_of(written.error()));
    return {};
}

fs::path set_aside_candidate(const fs::path& path, uint64_t attempt) {
    if (attempt <= 1) return with_extension(path, "json.bad");
    return with_extension(path, "json.bad" + std::to_string(attempt));
}

fs::path set_aside_path(const fs::path& path) {
    uint64_t attempt = 1;
    fs::path candidate = set_aside_candidate(path, attempt);
    while (entry_exists(candidate)) candidate = set_aside_candidate(path, ++attempt);
    return candidate;
}

CoreResult<fs::path> set_aside_presets_file(const fs::path& path) {
    uint64_t attempt = 1;
    for (;;) {
        fs::path candidate = set_aside_candidate(path, attempt);
        while (entry_exists(candidate)) candidate = set_aside_candidate(path, ++attempt);
        // Another program may set a file aside under the same name between
        // the look and the move; the move never replaces it, so an earlier
        // damaged file is never lost, and the next name is tried instead.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0)
            return candidate;
        const int err = errno;
        if (err == EEXIST) {
            ++attempt;
            continue;
        }
        // A file system that cannot refuse to replace falls back to the plain
        // move onto the name that was free a moment ago.
        if (err == EINVAL || err == ENOSYS) {
            if (::rename(path.c_str(), candidate.c_str()) == 0) return candidate;
            return std::unexpected(CoreError::os(errno));
        }
        return std::unexpected(CoreError::os(err));
    }
}

const Preset* find_preset(std::span<const Preset> presets, std::string_view name) {
    for (const Preset& preset : presets)
        if (names_equal_ignore_case(preset.name, name)) return &preset;
    return nullptr;
}

const Preset* find_preset(const Presets& presets, std::string_view name) {
    return find_preset(std::span<const Preset>(presets.presets), name);
}

void upsert_preset(Presets& presets, Preset preset) {
    for (Preset& old : presets.presets) {
        if (!names_equal_ignore_case(old.name, preset.name)) continue;
        if (presets.for_new && names_equal_ignore_case(*presets.for_new, preset.name))
            presets.for_new = preset.name;
        old = std::move(preset);
        return;
    }
    presets.presets.push_back(std::move(preset));
}

void remove_preset(Presets& presets, std::string_view name) {
    std::erase_if(presets.presets,
                  [&](const Preset& preset) { return names_equal_ignore_case(preset.name, name); });
    if (presets.for_new && names_equal_ignore_case(*presets.for_new, name)) presets.for_new.reset();
}

}  // namespace zentaril
