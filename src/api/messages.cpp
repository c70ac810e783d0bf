#include "api/messages.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/core.h>

#include "api/call_args.h"
#include "core/picture/picture_file.h"
#include "core/document/project_file.h"
#include "core/settings/json_value.h"
#include "platform/os_error.h"

namespace zentaril_api {
namespace {

// The error number at the end of an engine's file-system error text, as the
// system wording ends with " (os error N)"; none when it has none.
std::optional<int> os_error_number(const zentaril::CoreError& error) {
    if (error.kind != zentaril::CoreError::Kind::io) return std::nullopt;
    const std::string& text = error.detail;
    const std::string_view marker = " (os error ";
    const size_t at = text.rfind(marker);
    if (at == std::string::npos || text.empty() || text.back() != ')') return std::nullopt;
    int number = 0;
    for (size_t i = at + marker.size(); i + 1 < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        number = number * 10 + (text[i] - '0');
    }
    return number;
}

bool access_denied(const zentaril::CoreError& error) {
    const auto number = os_error_number(error);
    return number && (*number == EACCES || *number == EPERM);
}

bool not_found(const zentaril::CoreError& error) {
    const auto number = os_error_number(error);
    return number && *number == ENOENT;
}

// The folder itself when it is there, else the nearest of its parents
// that is: where making it failed.
std::filesystem::path nearest_existing_folder(const std::filesystem::path& folder) {
    std::filesystem::path at = folder;
    struct stat info {};
    while (::lstat(at.c_str(), &info) != 0 && at.has_relative_path()) at = at.parent_path();
    return at;
}

bool path_is_gone(const std::filesystem::path& path) {
    // Any failure to get the path's metadata counts as gone.
    struct stat info {};
    return ::stat(path.c_str(), &info) != 0;
}

}  // namespace

std::string without_final_stops(std::string text) {
    while (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

std::string display_name(const std::filesystem::path& path) {
    // A trailing separator does not hide the last component.
    std::filesystem::path trimmed = path;
    std::string text = trimmed.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    trimmed = text;
    const std::filesystem::path name = trimmed.filename();
    if (name.empty() || name == "." || name == "..") return lossy_string(path);
    return repair_utf8(name.native());
}

std::string lossy_string(const std::filesystem::path& path) { return repair_utf8(path.native()); }

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error_a, error_b;
    const auto canonical_a = std::filesystem::canonical(a, error_a);
    const auto canonical_b = std::filesystem::canonical(b, error_b);
    return !error_a && !error_b && canonical_a == canonical_b;
}

std::string io_error_string(const std::error_code& error) { return zentaril::os_error_text(error); }

std::string error_string(zentaril::CoreError error) { return error.text(); }

std::string run_error_string(const zentaril::RunError& error) { return zentaril::run_error_text(error); }

std::string error_text(const zentaril::CoreError& error) { return error.text(); }

std::string missing_file_message(const std::filesystem::path& path) {
    if (path_is_gone(path)) return fmt::format("{} isn't there any more (moved or deleted?).", display_name(path));
    return fmt::format("Couldn't read {}: not found", display_name(path));
}

std::string read_error_message(const std::filesystem::path& path, const std::error_code& error) {
    if (path_is_gone(path)) return fmt::format("{} isn't there any more (moved or deleted?).", display_name(path));
    return fmt::format("Couldn't read {}: {}", display_name(path), io_error_string(error));
}

std::string explain_open_error(const std::filesystem::path& path, const std::string& name,
                               const zentaril::CoreError& error) {
    std::string reason;
    if (access_denied(error)) {
        reason = "it is in use or can't be read (access denied)";
    } else if (error.kind == zentaril::CoreError::Kind::json) {
        // Read the file again only to tell an unreadable project of another
        // version from a file that is no project at all; any failure here
        // just picks the second wording.
        bool ours = false;
        // The file was a regular one a moment ago, but it is read as
        // carefully again: it may have been swapped for a pipe since.
        if (const auto bytes = zentaril::read_regular_file(path, zentaril::project_file_limit)) {
            const std::string text(bytes->begin(), bytes->end());
            if (repair_utf8(text) == text) {
                const auto value = zentaril::parse_json_value(text);
                ours = value && value->is_object() && value->contains("zentaril");
            }
        }
        reason = ours ? fmt::format("it was saved by an older or different version of Zentaril ({})", error.detail)
                      : fmt::format("it isn't a Zentaril project, or it is damaged ({})", error.detail);
    } else {
        reason = error.text();
    }
    return fmt::format("Couldn't open {}: {}.", name, without_final_stops(std::move(reason)));
}

std::string explain_open_error_at(const std::filesystem::path& path, const zentaril::CoreError& error) {
    return explain_open_error(path, display_name(path), error);
}

std::string explain_save_error(const std::filesystem::path& path, const zentaril::CoreError& error) {
    std::string reason;
    if (access_denied(error)) reason = "the file is read-only or in use (access denied)";
    else if (not_found(error)) reason = "its folder isn't there any more";
    else reason = error.text();
    return fmt::format("Couldn't save {}: {}.", display_name(path), without_final_stops(std::move(reason)));
}

std::string zero_byte_path_message(std::string_view action) {
    return fmt::format("Couldn't {}: its path holds a zero byte, which no file's path can hold.", action);
}

std::optional<std::string> explain_keep_error(const std::filesystem::path& recovery_folder,
                                              const zentaril::CoreError& error) {
    const auto number = os_error_number(error);
    if (!number) return std::nullopt;
    const std::string folder = lossy_string(nearest_existing_folder(recovery_folder));
    std::string reason;
    switch (*number) {
    case EACCES:
    case EPERM:
        reason = fmt::format(
            "this user may not write in the folder {}, so no copy of it can be made there (make the folder "
            "writable, or set XDG_DATA_HOME to a folder of your own)",
            folder);
        break;
    case EROFS:
        reason = fmt::format(
            "the folder {} is on a disk mounted read-only, so no copy of it can be made there (set "
            "XDG_DATA_HOME to a folder on a disk that can be written to)",
            folder);
        break;
    case ENOSPC:
        reason = fmt::format(
            "the disk that holds the folder {} is full (free some space on it; until then, save the project "
            "on another disk)",
            folder);
        break;
    case EDQUOT:
        reason = fmt::format(
            "this user's disk quota for the folder {} is used up (free some space in it; until then, save the "
            "project on another disk)",
            folder);
        break;
    default:
        return std::nullopt;
    }
    return "The unsaved work can't be kept: " + reason + ".";
}

}  // namespace zentaril_api
