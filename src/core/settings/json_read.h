#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace zentaril {

// The failure of a JSON read: the sentence the user reads and where it arose.
// Line and column are 0 when the source has no position (a parsed value).
struct JsonReadError {
    std::string message;
    uint32_t line = 0;
    uint32_t column = 0;

    // The message alone, or the message followed by " at line L column C".
    [[nodiscard]] std::string to_string() const;
    friend bool operator==(const JsonReadError&, const JsonReadError&) = default;
};

template <typename T>
using JsonResult = std::expected<T, JsonReadError>;

// A JSON number in the class its text gives it: digits only (up to 2^64-1)
// are unsigned, "-" and digits (down to -2^63, not -0) are negative, and
// everything else is a 64-bit float.
struct JsonNumber {
    enum class Class : uint8_t { unsigned_int, negative_int, floating };
    Class kind = Class::unsigned_int;
    uint64_t u = 0;  // unsigned_int
    int64_t i = 0;   // negative_int
    double f = 0.0;  // floating
};

// A reading position over one JSON document, with the document's nesting
// budget. Use it through JsonTextReader (text already known to be UTF-8) or
// JsonBytesReader (bytes whose strings must be checked as UTF-8 when read).
//
// The low-level operations below are what the value, enumeration and record
// readers are made of; record code normally never calls them directly.
class JsonStream {
public:
    // Skips whitespace (space, tab, line feed, carriage return) and returns
    // the next byte without taking it, or -1 at the end of the input.
    [[nodiscard]] int peek_token();
    // The next byte without skipping anything, or -1 at the end.
    [[nodiscard]] int peek() const { return pos_ < size_ ? data_[pos_] : -1; }
    // Takes the byte that peek() showed.
    void bump() { ++pos_; }
    [[nodiscard]] size_t offset() const { return pos_; }
    [[nodiscard]] bool checks_utf8() const { return check_utf8_; }

    // An error reported at the last byte taken (n = offset()).
    [[nodiscard]] JsonReadError error_at_last(std::string message) const;
    // An error reported at the next byte, not yet taken (n = offset() + 1, or
    // the whole input when it has ended).
    [[nodiscard]] JsonReadError error_at_next(std::string message) const;

    // At a peeked "[" or "{": takes one level of the budget and the bracket.
    // Fails with "recursion limit exceeded" at the bracket when 127 levels are
    // already open.
    [[nodiscard]] JsonResult<void> enter();
    // Gives the level back (after the closing bracket was taken).
    void leave() { ++budget_; }

    // After the first letter of true, false or null was taken: takes `rest`
    // ("rue", "alse", "ull") or fails with "expected ident" or, at the end,
    // "EOF while parsing a value".
    [[nodiscard]] JsonResult<void> parse_ident(std::string_view rest);
    // At a peeked "-" or digit: reads one number and classifies it.
    [[nodiscard]] JsonResult<JsonNumber> parse_number();
    // At a peeked double quote: reads the string, escapes resolved. The view
    // points into the input or into `scratch`, valid until either changes.
    [[nodiscard]] JsonResult<std::string_view> parse_string(std::string& scratch);
    // Reads over one value of any kind for its syntax only (strings are not
    // checked for UTF-8); the nesting budget applies.
    [[nodiscard]] JsonResult<void> skip_value();
    // The "invalid type: {description}, expected {expected}" error for the
    // value that starts here: scalars are read to describe them (and their
    // own syntax errors win), arrays and objects are named without being read.
    [[nodiscard]] JsonReadError invalid_type(std::string_view expected);

    // Inside an array after enter(): true when an element follows (its first
    // byte peeked), false at a peeked "]". `first` starts true.
    [[nodiscard]] JsonResult<bool> next_element(bool& first);
    // Closes an array whose reader takes no more elements: takes "]" and
    // leaves the level; a further element fails with "trailing comma" or
    // "trailing characters".
    [[nodiscard]] JsonResult<void> end_array();
    // Inside an object after enter(): true with the decoded key taken (the
    // closing quote is the last byte taken), false at a peeked "}".
    [[nodiscard]] JsonResult<bool> next_key(bool& first, std::string& scratch,
                                            std::string_view& key);
    // Takes the colon after a key.
    [[nodiscard]] JsonResult<void> colon();
    // Takes the peeked "]" or "}" that next_element or next_key stopped at and
    // leaves the level.
    void close() {
        bump();
        leave();
    }
    // The document's end: only whitespace may follow its value, else
    // "trailing characters".
    [[nodiscard]] JsonResult<void> end();

protected:
    JsonStream(const uint8_t* data, size_t size, bool check_utf8)
        : data_(data), size_(size), check_utf8_(check_utf8) {}

private:
    [[nodiscard]] JsonResult<void> skip_string();
    [[nodiscard]] JsonResult<uint32_t> hex4();

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    int budget_ = 128;
    bool check_utf8_;
};

// JSON text: a document that is already valid UTF-8 (checked by whoever made
// the text). Project files, recovery copies and presets.json are read so.
class JsonTextReader : public JsonStream {
public:
    explicit JsonTextReader(std::string_view text)
        : JsonStream(reinterpret_cast<const uint8_t*>(text.data()), text.size(), false) {}
};

// JSON bytes: a document of unknown bytes; every string that is read (keys
// included) must be valid UTF-8, else "invalid unicode code point". The note
// of an exported PNG is read so.
class JsonBytesReader : public JsonStream {
public:
    explicit JsonBytesReader(std::span<const uint8_t> bytes)
        : JsonStream(bytes.data(), bytes.size(), true) {}
    explicit JsonBytesReader(std::string_view bytes)
        : JsonStream(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), true) {}
};

// Whether `bytes` is well-formed UTF-8 (no surrogates, no overlong forms,
// nothing above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

}  // namespace zentaril
