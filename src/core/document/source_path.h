#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zentaril {

// How a project file names its source picture, so that a project moved
// together with its picture, or opened by the same user elsewhere, still
// finds it. A stored text is one of: a path relative to the project's folder
// with "/" separators (at most three ".." steps), "~/" and a path below the
// user's home folder, or an absolute path in the system's own form.

// The "source" and "source_abs" texts of a project file.
struct SourceTexts {
    std::string source;
    std::string source_abs;

    friend bool operator==(const SourceTexts&, const SourceTexts&) = default;
};

// The user's home folder: USERPROFILE when it is set and not empty, else
// HOME when it is set and not empty, else the folder the password database
// gives the user; none when the system knows none. Read on every call.
[[nodiscard]] std::optional<std::filesystem::path> home_folder();

// The path without "." components and with each ".." that follows a plain
// name resolved against it; lexical, the file system is not asked. A ".."
// right after the root or after another ".." stays.
[[nodiscard]] std::filesystem::path normalize_path(const std::filesystem::path& path);

// A path's text as valid UTF-8: bytes that are not become U+FFFD.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

// "~/" and the rest of the path when it lies under the home folder (compared
// component by component), else the path's own text.
[[nodiscard]] std::string home_relative_text(const std::filesystem::path& path,
                                             const std::optional<std::filesystem::path>& home);

// The two texts a project file stores for the source path `source`, written
// into `project_folder` (absolute and normalised, or "."). "source" is
// relative to the project folder when the two share a leading part and at
// most three ".." steps lead there; a source under the home folder, for a
// project outside it, is written "~/..."; anything else is absolute.
// "source_abs" is `second` (the lost source's second candidate) when given,
// else the source made absolute, written "~/..." under the home folder. A
// recovery copy stores both absolute, since it lives in another folder than
// the project.
[[nodiscard]] SourceTexts relative_source_path(
    const std::filesystem::path& project_folder, const std::optional<std::filesystem::path>& home,
    bool recovery, const std::filesystem::path& source,
    const std::optional<std::filesystem::path>& second);

// The path a stored source text names: "~/..." below the home folder when
// one is known, anything else joined to the project file's folder (an
// absolute text stands alone).
[[nodiscard]] std::filesystem::path resolve_source_path(
    std::string_view text, const std::filesystem::path& folder,
    const std::optional<std::filesystem::path>& home);

}  // namespace zentaril
