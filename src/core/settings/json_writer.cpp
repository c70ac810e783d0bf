#include "core/settings/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <system_error>

#include <nlohmann/json.hpp>

namespace zentaril {

namespace {

// Lays out the shortest round-trip digits of a finite, non-zero value.
// std::to_chars in scientific form without a precision gives exactly the
// shortest digits that read back as the same value at its own width; only
// the notation is ours.
template <typename F>
std::string float_text(F value, int plain_min, int plain_max) {
    if (!std::isfinite(value)) return "null";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));

    size_t i = 0;
    const bool negative = sci[0] == '-';
    if (negative) ++i;
    std::string digits;
    for (; i < sci.size() && sci[i] != 'e'; ++i)
        if (sci[i] != '.') digits += sci[i];
    int exponent = 0;
    std::from_chars(sci.data() + i + 1 + (sci[i + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    exponent);

    std::string out;
    if (negative) out += '-';
    if (exponent < plain_min || exponent > plain_max) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        out += std::to_string(exponent < 0 ? -exponent : exponent);
        return out;
    }
    if (exponent >= 0) {
        const size_t whole = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= whole) {
            out += digits;
            out.append(whole - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, whole);
            out += '.';
            out.append(digits, whole);
        }
    } else {
        out += "0.";
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
    }
    return out;
}

}  // namespace

std::string f64_json_text(double value) { return float_text(value, -5, 15); }

std::string f32_json_text(float value) { return float_text(value, -6, 12); }

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += hex[byte >> 4];
                    out += hex[byte & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

JsonTextWriter::JsonTextWriter(Layout layout, std::string indent)
    : layout_(layout), indent_(std::move(indent)) {}

void JsonTextWriter::line_break() {
    out_ += '\n';
    for (size_t d = 0; d < has_member_.size(); ++d) out_ += indent_;
}

// A value after a key needs nothing more; an array element gets the same
// separator and line as an object member.
void JsonTextWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_member_.empty()) return;
    if (has_member_.back()) out_ += ',';
    has_member_.back() = true;
    if (layout_ == Layout::pretty) line_break();
}

void JsonTextWriter::key(std::string_view key) {
    if (!has_member_.empty()) {
        if (has_member_.back()) out_ += ',';
        has_member_.back() = true;
        if (layout_ == Layout::pretty) line_break();
    }
    append_json_string(out_, key);
    out_ += layout_ == Layout::pretty ? ": " : ":";
    after_key_ = true;
}

void JsonTextWriter::open(char bracket) {
    before_value();
    out_ += bracket;
    has_member_.push_back(false);
}

void JsonTextWriter::close(char bracket) {
    const bool had_members = !has_member_.empty() && has_member_.back();
    if (!has_member_.empty()) has_member_.pop_back();
    if (had_members && layout_ == Layout::pretty) line_break();
    out_ += bracket;
}

void JsonTextWriter::begin_object() { open('{'); }
void JsonTextWriter::end_object() { close('}'); }
void JsonTextWriter::begin_array() { open('['); }
void JsonTextWriter::end_array() { close(']'); }

void JsonTextWriter::null_value() {
    before_value();
    out_ += "null";
}

void JsonTextWriter::bool_value(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void JsonTextWriter::uint_value(uint64_t value) {
    before_value();
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, res.ptr);
}

void JsonTextWriter::int_value(int64_t value) {
    before_value();
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, res.ptr);
}

void JsonTextWriter::f32_value(float value) {
    before_value();
    out_ += f32_json_text(value);
}

void JsonTextWriter::f64_value(double value) {
    before_value();
    out_ += f64_json_text(value);
}

void JsonTextWriter::string_value(std::string_view text) {
    before_value();
    append_json_string(out_, text);
}

void JsonTextWriter::json_value(const nlohmann::json& value) {
    using Kind = nlohmann::json::value_t;
    switch (value.type()) {
        case Kind::object:
            begin_object();
            for (const auto& [k, v] : value.items()) {
                key(k);
                json_value(v);
            }
            end_object();
            break;
        case Kind::array:
            begin_array();
            for (const auto& v : value) json_value(v);
            end_array();
            break;
        case Kind::string: string_value(value.get_ref<const std::string&>()); break;
        case Kind::boolean: bool_value(value.get<bool>()); break;
        case Kind::number_unsigned: uint_value(value.get<uint64_t>()); break;
        case Kind::number_integer: int_value(value.get<int64_t>()); break;
        case Kind::number_float: f64_value(value.get<double>()); break;
        case Kind::binary: {
            // Parsed JSON never holds binary data; write the bytes as numbers
            // rather than lose them if a caller builds such a value.
            begin_array();
            for (uint8_t b : value.get_binary()) uint_value(b);
            end_array();
            break;
        }
        case Kind::null:
        case Kind::discarded: null_value(); break;
    }
}

}  // namespace zentaril
