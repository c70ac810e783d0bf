#include "app/window/shell_rules.h"

#include <array>

namespace zentaril_app {
namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool starts_with_any_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[i]) != lower(prefix[i])) return false;
    return true;
}

// The hosts of the maker's web pages that the opener hands to the system.
constexpr std::array<std::string_view, 2> maker_hosts = {"zentaril.app", "www.zentaril.app"};

}  // namespace

std::string any_case_pattern(std::string_view extension) {
    std::string pattern = "*.";
    for (const char c : extension) {
        if (is_letter(c)) {
            pattern += '[';
            pattern += lower(c);
            pattern += upper(c);
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            // Inside brackets every one of these stands for itself.
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

std::optional<std::filesystem::path> page_file_path(const std::filesystem::path& root,
                                                    std::string_view request_path) {
    while (!request_path.empty() && request_path.front() == '/') request_path.remove_prefix(1);
    if (request_path.empty()) request_path = "index.html";
    std::filesystem::path path = root;
    size_t start = 0;
    while (start <= request_path.size()) {
        size_t end = request_path.find('/', start);
        if (end == std::string_view::npos) end = request_path.size();
        const std::string_view part = request_path.substr(start, end - start);
        // Empty parts ("a//b"), hidden names (".." among them) and back
        // slashes never name a file of the page.
        if (part.empty() || part.front() == '.' || part.find('\\') != std::string_view::npos ||
            part.find('\0') != std::string_view::npos)
            return std::nullopt;
        path /= std::string(part);
        start = end + 1;
    }
    return path;
}

std::string_view content_type_for(std::string_view path) {
    const size_t dot = path.rfind('.');
    const std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot + 1);
    struct Kind {
        std::string_view ext, type;
    };
    static constexpr Kind kinds[] = {
        {"html", "text/html; charset=utf-8"},       {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},  {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},               {"svg", "image/svg+xml"},
        {"png", "image/png"},                       {"woff2", "font/woff2"},
        {"wasm", "application/wasm"},               {"txt", "text/plain; charset=utf-8"},
    };
    for (const Kind& kind : kinds)
        if (ext.size() == kind.ext.size() && starts_with_any_case(ext, kind.ext)) return kind.type;
    return "application/octet-stream";
}

bool opener_allows(std::string_view url) {
    if (starts_with_any_case(url, "mailto:") || starts_with_any_case(url, "tel:"))
        return url.size() > url.find(':') + 1;
    if (!starts_with_any_case(url, "https://")) return false;
    std::string_view rest = url.substr(8);
    const size_t end = rest.find_first_of("/?#");
    const std::string_view host = rest.substr(0, end);
    for (const std::string_view maker : maker_hosts)
        if (host.size() == maker.size() && starts_with_any_case(host, maker)) return true;
    return false;
}

bool event_name_usable(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    if (starts_with_any_case(name, "zentaril://")) return false;
    for (const char c : name)
        if (!is_letter(c) && !is_digit(c) && c != '-' && c != '_' && c != ':' && c != '/')
            return false;
    return true;
}

bool page_address_usable(std::string_view address) {
    if (address.empty() || address.front() == '/') return false;
    const std::string_view path = address.substr(0, address.find_first_of("?#"));
    // A scheme ("https:"), a host ("//") or a way out ("..") leaves the page.
    if (path.find(':') != std::string_view::npos) return false;
    return page_file_path("/", path).has_value();
}

}  // namespace zentaril_app
