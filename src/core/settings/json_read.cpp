#include "core/settings/json_read.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "core/settings/json_describe.h"
#include "core/utf8.h"

namespace zentaril {
namespace {

constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }

constexpr int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Bytes that end the plain run of a string: the quote, the backslash and the
// control characters that may not stand raw.
constexpr std::array<bool, 256> make_string_stops() {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
}
constexpr std::array<bool, 256> string_stops = make_string_stops();

// Skips the plain run of a string eight bytes at a time: a word is plain when
// it has no quote, no backslash and no byte below 0x20.
inline size_t scan_plain(const uint8_t* data, size_t pos, size_t size) {
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highs = 0x8080808080808080ull;
    while (pos + 8 <= size) {
        uint64_t w;
        std::memcpy(&w, data + pos, 8);
        const uint64_t quote = w ^ (ones * '"');
        const uint64_t slash = w ^ (ones * '\\');
        const uint64_t special = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) |
                                 ((w - ones * 0x20) & ~w);
        if (special & highs) break;
        pos += 8;
    }
    while (pos < size && !string_stops[data[pos]]) ++pos;
    return pos;
}

JsonReadError error_at(const uint8_t* data, size_t n, std::string message) {
    size_t line = 1;
    size_t line_start = 0;
    for (const uint8_t* p = data; p < data + n;) {
        const void* nl = std::memchr(p, '\n', static_cast<size_t>(data + n - p));
        if (!nl) break;
        ++line;
        p = static_cast<const uint8_t*>(nl) + 1;
        line_start = static_cast<size_t>(p - data);
    }
    constexpr size_t top = std::numeric_limits<uint32_t>::max();
    return JsonReadError{std::move(message), static_cast<uint32_t>(std::min(line, top)),
                         static_cast<uint32_t>(std::min(n - line_start, top))};
}

}  // namespace

std::string JsonReadError::to_string() const {
    if (line == 0) return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        if (end - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            if ((w & 0x8080808080808080ull) == 0) {
                p += 8;
                continue;
            }
        }
        const uint8_t c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        size_t len;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (static_cast<size_t>(end - p) < len) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += len;
    }
    return true;
}

int JsonStream::peek_token() {
    while (pos_ < size_) {
        const uint8_t c = data_[pos_];
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r')
            ++pos_;
        else
            return c;
    }
    return -1;
}

JsonReadError JsonStream::error_at_last(std::string message) const {
    return error_at(data_, pos_, std::move(message));
}

JsonReadError JsonStream::error_at_next(std::string message) const {
    return error_at(data_, std::min(pos_ + 1, size_), std::move(message));
}

JsonResult<void> JsonStream::enter() {
    if (budget_ <= 1) return std::unexpected(error_at_next("recursion limit exceeded"));
    --budget_;
    ++pos_;
    return {};
}

JsonResult<void> JsonStream::parse_ident(std::string_view rest) {
    for (const char want : rest) {
        if (pos_ >= size_) return std::unexpected(error_at_last("EOF while parsing a value"));
        const uint8_t c = data_[pos_++];
        if (c != static_cast<uint8_t>(want))
            return std::unexpected(error_at_last("expected ident"));
    }
    return {};
}

JsonResult<JsonNumber> JsonStream::parse_number() {
    const size_t start = pos_;
    const bool negative = data_[pos_] == '-';
    if (negative) ++pos_;

    const size_t int_start = pos_;
    if (pos_ >= size_) return std::unexpected(error_at_last("invalid number"));
    if (data_[pos_] == '0') {
        ++pos_;
        if (pos_ < size_ && is_digit(data_[pos_]))
            return std::unexpected(error_at_next("invalid number"));
    } else if (is_digit(data_[pos_])) {
        while (pos_ < size_ && is_digit(data_[pos_])) ++pos_;
    } else {
        ++pos_;
        return std::unexpected(error_at_last("invalid number"));
    }
    const size_t int_end = pos_;

    bool is_float = false;
    size_t frac_start = pos_, frac_end = pos_;
    if (pos_ < size_ && data_[pos_] == '.') {
        ++pos_;
        if (pos_ >= size_ || !is_digit(data_[pos_]))
            return std::unexpected(error_at_next("invalid number"));
        frac_start = pos_;
        while (pos_ < size_ && is_digit(data_[pos_])) ++pos_;
        frac_end = pos_;
        is_float = true;
    }
    int64_t exponent = 0;
    if (pos_ < size_ && (data_[pos_] == 'e' || data_[pos_] == 'E')) {
        ++pos_;
        bool exp_negative = false;
        if (pos_ < size_ && (data_[pos_] == '+' || data_[pos_] == '-')) {
            exp_negative = data_[pos_] == '-';
            ++pos_;
        }
        if (pos_ >= size_ || !is_digit(data_[pos_]))
            return std::unexpected(error_at_next("invalid number"));
        while (pos_ < size_ && is_digit(data_[pos_])) {
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (data_[pos_] - '0');
            ++pos_;
        }
        if (exp_negative) exponent = -exponent;
        is_float = true;
    }

    JsonNumber number;
    if (!is_float) {
        uint64_t magnitude = 0;
        bool overflow = false;
        for (size_t k = int_start; k < int_end; ++k) {
            const uint64_t digit = data_[k] - '0';
            if (magnitude > (UINT64_MAX - digit) / 10) {
                overflow = true;
                break;
            }
            magnitude = magnitude * 10 + digit;
        }
        if (!overflow) {
            if (!negative) {
                number.kind = JsonNumber::Class::unsigned_int;
                number.u = magnitude;
                return number;
            }
            if (magnitude != 0 && magnitude <= (uint64_t{1} << 63)) {
                number.kind = JsonNumber::Class::negative_int;
                number.i = static_cast<int64_t>(0 - magnitude);
                return number;
            }
        }
    }

    // Every other number is the nearest double to its text.
    number.kind = JsonNumber::Class::floating;
    const char* first = reinterpret_cast<const char*>(data_ + start);
    const char* last = reinterpret_cast<const char*>(data_ + pos_);
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec == std::errc() && ptr == last) {
        number.f = value;
        return number;
    }
    // Out of range: a magnitude too large fails, one too small is zero.
    // The decimal exponent of the first significant digit tells which.
    int64_t lead = 0;
    bool nonzero = false;
    for (size_t k = int_start; k < int_end && !nonzero; ++k)
        if (data_[k] != '0') {
            lead = static_cast<int64_t>(int_end - k) - 1;
            nonzero = true;
        }
    for (size_t k = frac_start; k < frac_end && !nonzero; ++k)
        if (data_[k] != '0') {
            lead = -static_cast<int64_t>(k - frac_start) - 1;
            nonzero = true;
        }
    if (nonzero && lead + exponent >= 0)
        return std::unexpected(error_at_last("number out of range"));
    number.f = negative ? -0.0 : 0.0;
    return number;
}

JsonResult<uint32_t> JsonStream::hex4() {
    uint32_t n = 0;
    for (int k = 0; k < 4; ++k) {
        if (pos_ >= size_) return std::unexpected(error_at_last("EOF while parsing a string"));
        const int v = hex_value(data_[pos_++]);
        if (v < 0) return std::unexpected(error_at_last("invalid escape"));
        n = (n << 4) | static_cast<uint32_t>(v);
    }
    return n;
}

JsonResult<std::string_view> JsonStream::parse_string(std::string& scratch) {
    ++pos_;  // the opening quote
    size_t start = pos_;
    bool copied = false;
    scratch.clear();
    for (;;) {
        pos_ = scan_plain(data_, pos_, size_);
        if (pos_ >= size_) return std::unexpected(error_at_last("EOF while parsing a string"));
        const uint8_t c = data_[pos_];
        if (c == '"') {
            std::string_view text;
            if (copied) {
                scratch.append(reinterpret_cast<const char*>(data_ + start), pos_ - start);
                text = scratch;
            } else {
                text = {reinterpret_cast<const char*>(data_ + start), pos_ - start};
            }
            ++pos_;
            // Escapes always give well-formed UTF-8, so checking the decoded
            // text checks the raw bytes.
            if (check_utf8_ && !is_valid_utf8(text))
                return std::unexpected(error_at_last("invalid unicode code point"));
            return text;
        }
        if (c != '\\') {
            ++pos_;
            return std::unexpected(
                error_at_last("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        scratch.append(reinterpret_cast<const char*>(data_ + start), pos_ - start);
        copied = true;
        ++pos_;
        if (pos_ >= size_) return std::unexpected(error_at_last("EOF while parsing a string"));
        const uint8_t e = data_[pos_++];
        switch (e) {
            case '"': scratch.push_back('"'); break;
            case '\\': scratch.push_back('\\'); break;
            case '/': scratch.push_back('/'); break;
            case 'b': scratch.push_back('\b'); break;
            case 'f': scratch.push_back('\f'); break;
            case 'n': scratch.push_back('\n'); break;
            case 'r': scratch.push_back('\r'); break;
            case 't': scratch.push_back('\t'); break;
            case 'u': {
                auto first = hex4();
                if (!first) return std::unexpected(std::move(first.error()));
                uint32_t cp = *first;
                if (cp >= 0xDC00 && cp <= 0xDFFF)
                    return std::unexpected(error_at_last("lone leading surrogate in hex escape"));
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (pos_ >= size_)
                        return std::unexpected(error_at_last("EOF while parsing a string"));
                    if (data_[pos_] != '\\')
                        return std::unexpected(error_at_next("unexpected end of hex escape"));
                    ++pos_;
                    if (pos_ >= size_)
                        return std::unexpected(error_at_last("EOF while parsing a string"));
                    if (data_[pos_] != 'u')
                        return std::unexpected(error_at_next("unexpected end of hex escape"));
                    ++pos_;
                    auto second = hex4();
                    if (!second) return std::unexpected(std::move(second.error()));
                    if (*second < 0xDC00 || *second > 0xDFFF)
                        return std::unexpected(
                            error_at_last("lone leading surrogate in hex escape"));
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
                }
                append_utf8(scratch, cp);
                break;
            }
            default: return std::unexpected(error_at_last("invalid escape"));
        }
        start = pos_;
    }
}

JsonResult<void> JsonStream::skip_string() {
    ++pos_;
    for (;;) {
        pos_ = scan_plain(data_, pos_, size_);
        if (pos_ >= size_) return std::unexpected(error_at_last("EOF while parsing a string"));
        const uint8_t c = data_[pos_++];
        if (c == '"') return {};
        if (c != '\\')
            return std::unexpected(
                error_at_last("control character (\\u0000-\\u001F) found while parsing a string"));
        if (pos_ >= size_) return std::unexpected(error_at_last("EOF while parsing a string"));
        switch (data_[pos_++]) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
            case 'u':
                if (auto n = hex4(); !n) return std::unexpected(std::move(n.error()));
                break;
            default: return std::unexpected(error_at_last("invalid escape"));
        }
    }
}

JsonResult<void> JsonStream::colon() {
    const int c = peek_token();
    if (c == ':') {
        bump();
        return {};
    }
    if (c < 0) return std::unexpected(error_at_next("EOF while parsing an object"));
    return std::unexpected(error_at_next("expected `:`"));
}

JsonResult<void> JsonStream::skip_value() {
    // The open arrays and objects; the budget keeps them below 128.
    std::array<uint8_t, 128> open{};
    size_t depth = 0;
    for (;;) {
        // A value is due here.
        int c = peek_token();
        switch (c) {
            case -1: return std::unexpected(error_at_next("EOF while parsing a value"));
            case 'n':
            case 't':
            case 'f': {
                bump();
                const std::string_view rest = c == 'n' ? "ull" : c == 't' ? "rue" : "alse";
                if (auto e = parse_ident(rest); !e) return e;
                break;
            }
            case '"':
                if (auto e = skip_string(); !e) return e;
                break;
            case '[':
                if (auto e = enter(); !e) return e;
                c = peek_token();
                if (c < 0) return std::unexpected(error_at_next("EOF while parsing a list"));
                if (c == ']') {
                    close();
                    break;
                }
                open[depth++] = '[';
                continue;
            case '{':
                if (auto e = enter(); !e) return e;
                c = peek_token();
                if (c < 0) return std::unexpected(error_at_next("EOF while parsing an object"));
                if (c == '}') {
                    close();
                    break;
                }
                if (c != '"') return std::unexpected(error_at_next("key must be a string"));
                if (auto e = skip_string(); !e) return e;
                if (auto e = colon(); !e) return e;
                open[depth++] = '{';
                continue;
            default:
                if (c == '-' || is_digit(c)) {
                    if (auto n = parse_number(); !n) return std::unexpected(std::move(n.error()));
                    break;
                }
                return std::unexpected(error_at_next("expected value"));
        }
        // A value has ended: close what ends with it, until another is due.
        for (;;) {
            if (depth == 0) return {};
            c = peek_token();
            if (open[depth - 1] == '[') {
                if (c == ',') {
                    bump();
                    c = peek_token();
                    if (c == ']') return std::unexpected(error_at_next("trailing comma"));
                    if (c < 0) return std::unexpected(error_at_next("EOF while parsing a value"));
                    break;
                }
                if (c == ']') {
                    close();
                    --depth;
                    continue;
                }
                if (c < 0) return std::unexpected(error_at_next("EOF while parsing a list"));
                return std::unexpected(error_at_next("expected `,` or `]`"));
            }
            if (c == ',') {
                bump();
                c = peek_token();
                if (c == '"') {
                    if (auto e = skip_string(); !e) return e;
                    if (auto e = colon(); !e) return e;
                    break;
                }
                if (c == '}') return std::unexpected(error_at_next("trailing comma"));
                if (c < 0) return std::unexpected(error_at_next("EOF while parsing a value"));
                return std::unexpected(error_at_next("key must be a string"));
            }
            if (c == '}') {
                close();
                --depth;
                continue;
            }
            if (c < 0) return std::unexpected(error_at_next("EOF while parsing an object"));
            return std::unexpected(error_at_next("expected `,` or `}`"));
        }
    }
}

JsonReadError JsonStream::invalid_type(std::string_view expected) {
    const int c = peek_token();
    std::string description;
    switch (c) {
        case -1: return error_at_next("EOF while parsing a value");
        case 'n':
            bump();
            if (auto e = parse_ident("ull"); !e) return e.error();
            description = "null";
            break;
        case 't':
            bump();
            if (auto e = parse_ident("rue"); !e) return e.error();
            description = "boolean `true`";
            break;
        case 'f':
            bump();
            if (auto e = parse_ident("alse"); !e) return e.error();
            description = "boolean `false`";
            break;
        case '"': {
            std::string scratch;
            auto text = parse_string(scratch);
            if (!text) return text.error();
            description = describe_string(*text);
            break;
        }
        // Arrays and objects are named without being read, so the error
        // stands just before their opening bracket.
        case '[': description = "sequence"; break;
        case '{': description = "map"; break;
        default:
            if (c == '-' || is_digit(c)) {
                auto n = parse_number();
                if (!n) return n.error();
                description = describe_number(*n);
                break;
            }
            return error_at_next("expected value");
    }
    return error_at_last(invalid_type_message(description, expected));
}

JsonResult<bool> JsonStream::next_element(bool& first) {
    int c = peek_token();
    if (c < 0) return std::unexpected(error_at_next("EOF while parsing a list"));
    if (c == ']') return false;
    if (first) {
        first = false;
        return true;
    }
    if (c != ',') return std::unexpected(error_at_next("expected `,` or `]`"));
    bump();
    c = peek_token();
    if (c == ']') return std::unexpected(error_at_next("trailing comma"));
    if (c < 0) return std::unexpected(error_at_next("EOF while parsing a value"));
    return true;
}

JsonResult<void> JsonStream::end_array() {
    int c = peek_token();
    if (c == ']') {
        close();
        return {};
    }
    if (c == ',') {
        bump();
        c = peek_token();
        if (c == ']') return std::unexpected(error_at_next("trailing comma"));
        return std::unexpected(error_at_next("trailing characters"));
    }
    if (c < 0) return std::unexpected(error_at_next("EOF while parsing a list"));
    return std::unexpected(error_at_next("trailing characters"));
}

JsonResult<bool> JsonStream::next_key(bool& first, std::string& scratch, std::string_view& key) {
    int c = peek_token();
    if (c < 0) return std::unexpected(error_at_next("EOF while parsing an object"));
    if (c == '}') return false;
    if (first) {
        first = false;
        if (c != '"') return std::unexpected(error_at_next("key must be a string"));
    } else if (c == ',') {
        bump();
        c = peek_token();
        if (c == '}') return std::unexpected(error_at_next("trailing comma"));
        if (c < 0) return std::unexpected(error_at_next("EOF while parsing a value"));
        if (c != '"') return std::unexpected(error_at_next("key must be a string"));
    } else {
        return std::unexpected(error_at_next("expected `,` or `}`"));
    }
    auto text = parse_string(scratch);
    if (!text) return std::unexpected(std::move(text.error()));
    key = *text;
    return true;
}

JsonResult<void> JsonStream::end() {
    if (peek_token() >= 0) return std::unexpected(error_at_next("trailing characters"));
    return {};
}

}  // namespace zentaril
