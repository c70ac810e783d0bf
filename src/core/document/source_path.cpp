#include "core/document/source_path.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/utf8.h"

namespace zentaril {
namespace {

namespace fs = std::filesystem;

// The stored texts use "/" between components on every system; only where
// the system's own separator is "\" does a text need turning round. On a
// system whose separator is "/" a "\" is an ordinary character of a file
// name and must stay, or the text would name another file.
std::string with_forward_slashes(std::string text) {
    if constexpr (fs::path::preferred_separator == '\\')
        for (char& c : text)
            if (c == '\\') c = '/';
    return text;
}

// The components of a path, the root counted as one, empty and "." ones
// left out.
std::vector<fs::path> components(const fs::path& path) {
    std::vector<fs::path> out;
    for (const fs::path& part : path) {
        if (part.empty() || part == ".") continue;
        out.push_back(part);
    }
    return out;
}

bool is_plain_name(const fs::path& part) {
    return part != ".." && part != "." && !part.empty() && !part.has_root_name() &&
           !part.has_root_directory();
}

// The components of `path` after those of `base`, when `base` is a leading
// part of it.
std::optional<std::vector<fs::path>> rest_below(const fs::path& path, const fs::path& base) {
    const auto p = components(path);
    const auto b = components(base);
    if (b.size() > p.size()) return std::nullopt;
    for (size_t i = 0; i < b.size(); ++i)
        if (p[i].native() != b[i].native()) return std::nullopt;
    return std::vector<fs::path>(p.begin() + std::ptrdiff_t(b.size()), p.end());
}

std::string joined(const std::vector<fs::path>& parts, size_t from) {
    std::string out;
    for (size_t i = from; i < parts.size(); ++i) {
        if (!out.empty()) out.push_back('/');
        out += path_text(parts[i]);
    }
    return out;
}

fs::path absolute_normal(const fs::path& path) {
    std::error_code ec;
    const fs::path made = fs::absolute(path, ec);
    return normalize_path(ec ? path : made);
}

}  // namespace

std::optional<fs::path> home_folder() {
    for (const char* name : {"USERPROFILE", "HOME"}) {
        const char* value = std::getenv(name);
        if (value && *value) return fs::path(value);
    }
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir)
        return fs::path(found->pw_dir);
    return std::nullopt;
}

fs::path normalize_path(const fs::path& path) {
    fs::path root = path.root_path();
    std::vector<fs::path> kept;
    for (const fs::path& part : path.relative_path()) {
        if (part.empty() || part == ".") continue;
        if (part == ".." && !kept.empty() && is_plain_name(kept.back())) {
            kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    fs::path out = root;
    for (const fs::path& part : kept) out /= part;
    return out;
}

std::string path_text(const fs::path& path) { return repair_utf8(path.native()); }

std::string home_relative_text(const fs::path& path, const std::optional<fs::path>& home) {
    if (home)
        if (const auto rest = rest_below(path, *home)) return "~/" + joined(*rest, 0);
    return path_text(path);
}

SourceTexts relative_source_path(const fs::path& project_folder, const std::optional<fs::path>& home,
                                 bool recovery, const fs::path& source,
                                 const std::optional<fs::path>& second) {
    const fs::path abs = absolute_normal(source);
    const fs::path abs2 = second ? *second : abs;
    SourceTexts texts;
    if (recovery) {
        texts.source = with_forward_slashes(path_text(abs));
        texts.source_abs = path_text(abs2);
        return texts;
    }
    if (home && rest_below(abs, *home) && !rest_below(project_folder, *home)) {
        texts.source = home_relative_text(abs, home);
    } else {
        const auto a = components(abs);
        const auto f = components(project_folder);
        size_t common = 0;
        while (common < a.size() && common < f.size() && a[common].native() == f[common].native())
            ++common;
        const size_t up = f.size() - common;
        if ((common > 0 || common == a.size() || common == f.size()) && up <= 3) {
            std::string text;
            for (size_t i = 0; i < up; ++i) text += i == 0 ? ".." : "/..";
            const std::string down = joined(a, common);
            if (!text.empty() && !down.empty()) text.push_back('/');
            texts.source = with_forward_slashes(text + down);
        } else {
            texts.source = home_relative_text(abs, home);
        }
    }
    texts.source_abs = home_relative_text(abs2, home);
    return texts;
}

fs::path resolve_source_path(std::string_view text, const fs::path& folder,
                             const std::optional<fs::path>& home) {
    if (text.size() >= 2 && text.substr(0, 2) == "~/" && home) return *home / text.substr(2);
    return folder / fs::path(std::string(text));
}

}  // namespace zentaril
