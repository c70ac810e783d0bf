#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zentaril {

// A streaming writer of JSON text in one of two layouts:
// - pretty (project files, recovery copies, presets.json): each member and
//   each element on a line of its own, indented by the indent unit once per
//   open object or array, "key": value with one space, a closing bracket on
//   its own line unless the object or array is empty ("{}", "[]");
// - compact (the note of an exported PNG): no whitespace at all.
// The writer only lays out what it is told; callers write members in their
// records' order. Writing into the buffer cannot fail.
class JsonTextWriter {
public:
    enum class Layout { pretty, compact };

    explicit JsonTextWriter(Layout layout = Layout::pretty, std::string indent = "  ");

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();

    // Starts a member of the innermost open object: separator, line break
    // and indentation as the layout wants, the key as a JSON string and the
    // colon. The member's value is the next value written.
    void key(std::string_view key);

    // Values: the member's value after key(), else the next element of the
    // innermost open array, else the document's one top-level value.
    void null_value();
    void bool_value(bool value);
    void uint_value(uint64_t value);
    void int_value(int64_t value);
    void f32_value(float value);   // shortest text at 32 bits; null when not finite
    void f64_value(double value);  // shortest text at 64 bits; null when not finite
    void string_value(std::string_view text);
    // A whole value tree: objects' members in the tree's key order, floats at
    // 64 bits.
    void json_value(const nlohmann::json& value);

    [[nodiscard]] const std::string& text() const { return out_; }
    [[nodiscard]] std::string take_text() { return std::move(out_); }
    [[nodiscard]] Layout layout() const { return layout_; }

private:
    void before_value();
    void open(char bracket);
    void close(char bracket);
    void line_break();

    std::string out_;
    Layout layout_;
    std::string indent_;
    std::vector<bool> has_member_;  // one entry per open object or array
    bool after_key_ = false;
};

// The shortest decimal text that reads back as the same number at the
// value's own width. Plain notation, with at least one digit after the
// point, while the power of ten of the first significant digit is within
// -5..15 (64-bit) or -6..12 (32-bit); exponent notation otherwise ("1e+16",
// "1.5e-7"). Zero is "0.0" or "-0.0"; NaN and the infinities are "null".
[[nodiscard]] std::string f64_json_text(double value);
[[nodiscard]] std::string f32_json_text(float value);

// `text` as a JSON string: quote and backslash escaped, \b \t \n \f \r, any
// other byte below 0x20 as \u00xx (lower-case hex), every other byte as is.
void append_json_string(std::string& out, std::string_view text);

}  // namespace zentaril
