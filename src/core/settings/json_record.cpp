#include "core/settings/json_record.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "core/settings/enum_read.h"
#include "core/settings/json_describe.h"
#include "core/settings/json_kinds.h"
#include "core/settings/json_value.h"

namespace zentaril {

// Where a read takes its values from: a text or bytes stream, or a parsed
// value. The kinds are read against this one interface, so every kind has
// one reader for all sources; what differs between the sources (positions in
// messages, the check of an array that is too long, how an enumeration and an
// arbitrary value are taken) is said here once.
class JsonSource {
public:
    enum class Next : uint8_t { end, null, boolean, number, string, array, object, other };

    virtual ~JsonSource() = default;

    // What the next value is, without taking it (end: the input has ended).
    [[nodiscard]] virtual Next peek() = 0;
    // "EOF while parsing a value" at the next byte.
    [[nodiscard]] virtual JsonReadError eof() = 0;
    // "invalid type: {the next value}, expected {expected}".
    [[nodiscard]] virtual JsonReadError invalid_type(std::string_view expected) = 0;
    // An error about the value just read (no position from a parsed value).
    [[nodiscard]] virtual JsonReadError error_at_last(std::string message) const = 0;

    // A number, boolean or string, or the error for anything else: "EOF
    // while parsing a value" at the end, else "invalid type" naming what the
    // kind `expected`.
    [[nodiscard]] virtual JsonResult<JsonNumber> number(std::string_view expected) = 0;
    [[nodiscard]] virtual JsonResult<bool> boolean() = 0;
    [[nodiscard]] virtual JsonResult<void> string(std::string& out) = 0;
    // True when a null was next and was taken; anything else is left.
    [[nodiscard]] virtual JsonResult<bool> take_null() = 0;
    // An enumeration's index and a value of any kind, at any next value.
    [[nodiscard]] virtual JsonResult<size_t> enum_index(std::span<const std::string_view> ids) = 0;
    [[nodiscard]] virtual JsonResult<nlohmann::json> any() = 0;

    // At a peeked array or object: goes inside it.
    [[nodiscard]] virtual JsonResult<void> enter() = 0;
    // The number of elements of the array just entered, when known.
    [[nodiscard]] virtual size_t size_hint() const = 0;
    // Inside an array: true when an element follows, false at its end.
    [[nodiscard]] virtual JsonResult<bool> next_element(bool& first) = 0;
    // Inside an object: true with the next key taken, false at its end.
    [[nodiscard]] virtual JsonResult<bool> next_key(bool& first, std::string& scratch,
                                                    std::string_view& key) = 0;
    [[nodiscard]] virtual JsonResult<void> colon() = 0;
    // Passes over the member value after a key the record does not have.
    [[nodiscard]] virtual JsonResult<void> skip_value() = 0;
    // Closes an array of which no more elements are taken: one more fails.
    [[nodiscard]] virtual JsonResult<void> end_array() = 0;
    // Leaves the array or object whose end next_element or next_key met.
    virtual void close() = 0;
};

namespace {

class StreamSource final : public JsonSource {
public:
    explicit StreamSource(JsonStream& stream) : s_(stream) {}

    Next peek() override {
        const int c = s_.peek_token();
        switch (c) {
            case '{': return Next::object;
            case '[': return Next::array;
            case '"': return Next::string;
            case 't':
            case 'f': return Next::boolean;
            case 'n': return Next::null;
            case '-': return Next::number;
            default: break;
        }
        if (c >= '0' && c <= '9') return Next::number;
        return c < 0 ? Next::end : Next::other;
    }
    JsonReadError eof() override { return s_.error_at_next("EOF while parsing a value"); }
    JsonReadError invalid_type(std::string_view expected) override {
        return s_.invalid_type(expected);
    }
    JsonReadError error_at_last(std::string message) const override {
        return s_.error_at_last(std::move(message));
    }

    JsonResult<JsonNumber> number(std::string_view expected) override {
        const int c = s_.peek_token();
        if (c == '-' || (c >= '0' && c <= '9')) return s_.parse_number();
        return std::unexpected(not_a(c, expected));
    }
    JsonResult<bool> boolean() override {
        const int c = s_.peek_token();
        if (c != 't' && c != 'f') return std::unexpected(not_a(c, "a boolean"));
        s_.bump();
        if (auto e = s_.parse_ident(c == 't' ? "rue" : "alse"); !e)
            return std::unexpected(std::move(e.error()));
        return c == 't';
    }
    JsonResult<bool> take_null() override {
        if (s_.peek_token() != 'n') return false;
        s_.bump();
        if (auto e = s_.parse_ident("ull"); !e) return std::unexpected(std::move(e.error()));
        return true;
    }
    JsonResult<void> string(std::string& out) override {
        const int c = s_.peek_token();
        if (c != '"') return std::unexpected(not_a(c, "a string"));
        auto text = s_.parse_string(out);
        if (!text) return std::unexpected(std::move(text.error()));
        // The view points into the input unless an escape was decoded.
        if (text->data() != out.data()) out.assign(text->data(), text->size());
        return {};
    }
    JsonResult<size_t> enum_index(std::span<const std::string_view> ids) override {
        return enum_index_from_stream(s_, ids);
    }
    JsonResult<nlohmann::json> any() override { return json_value_from_stream(s_); }

    JsonResult<void> enter() override { return s_.enter(); }
    size_t size_hint() const override { return 0; }
    JsonResult<bool> next_element(bool& first) override { return s_.next_element(first); }
    JsonResult<bool> next_key(bool& first, std::string& scratch, std::string_view& key) override {
        return s_.next_key(first, scratch, key);
    }
    JsonResult<void> colon() override { return s_.colon(); }
    JsonResult<void> skip_value() override { return s_.skip_value(); }
    JsonResult<void> end_array() override { return s_.end_array(); }
    void close() override { s_.close(); }

private:
    JsonReadError not_a(int c, std::string_view expected) {
        if (c < 0) return s_.error_at_next("EOF while parsing a value");
        return s_.invalid_type(expected);
    }

    JsonStream& s_;
};

// A parsed value walked like a stream: `current_` is the next value, and
// every open array or object keeps its place on the stack.
class ValueSource final : public JsonSource {
public:
    explicit ValueSource(const nlohmann::json& value) : current_(&value) {
        // Deep enough for every record; deeper values grow the stack.
        stack_.reserve(8);
    }

    Next peek() override {
        switch (current_->type()) {
            case nlohmann::json::value_t::null: return Next::null;
            case nlohmann::json::value_t::boolean: return Next::boolean;
            case nlohmann::json::value_t::number_integer:
            case nlohmann::json::value_t::number_unsigned:
            case nlohmann::json::value_t::number_float: return Next::number;
            case nlohmann::json::value_t::string: return Next::string;
            case nlohmann::json::value_t::array: return Next::array;
            case nlohmann::json::value_t::object: return Next::object;
            default: return Next::other;
        }
    }
    JsonReadError eof() override { return JsonReadError{"EOF while parsing a value"}; }
    JsonReadError invalid_type(std::string_view expected) override {
        return JsonReadError{invalid_type_message(describe_value(*current_), expected)};
    }
    JsonReadError error_at_last(std::string message) const override {
        return JsonReadError{std::move(message)};
    }

    // nlohmann keeps non-negative numbers made by code as signed integers
    // too, and those count as unsigned here.
    JsonResult<JsonNumber> number(std::string_view expected) override {
        const nlohmann::json& v = *current_;
        if (!v.is_number()) return std::unexpected(invalid_type(expected));
        JsonNumber n;
        if (v.is_number_unsigned()) {
            n.kind = JsonNumber::Class::unsigned_int;
            n.u = v.get<uint64_t>();
        } else if (v.is_number_integer()) {
            const auto i = v.get<int64_t>();
            if (i >= 0) {
                n.kind = JsonNumber::Class::unsigned_int;
                n.u = static_cast<uint64_t>(i);
            } else {
                n.kind = JsonNumber::Class::negative_int;
                n.i = i;
            }
        } else {
            n.kind = JsonNumber::Class::floating;
            n.f = v.get<double>();
        }
        return n;
    }
    JsonResult<bool> boolean() override {
        if (!current_->is_boolean()) return std::unexpected(invalid_type("a boolean"));
        return current_->get<bool>();
    }
    JsonResult<bool> take_null() override { return current_->is_null(); }
    JsonResult<void> string(std::string& out) override {
        if (!current_->is_string()) return std::unexpected(invalid_type("a string"));
        out = current_->get_ref<const std::string&>();
        return {};
    }
    JsonResult<size_t> enum_index(std::span<const std::string_view> ids) override {
        return enum_index_from_value(*current_, ids);
    }
    JsonResult<nlohmann::json> any() override { return *current_; }

    JsonResult<void> enter() override {
        Frame frame;
        if (current_->is_array()) {
            frame.items = &current_->get_ref<const nlohmann::json::array_t&>();
        } else {
            const auto& members = current_->get_ref<const nlohmann::json::object_t&>();
            frame.member = members.begin();
            frame.members_end = members.end();
        }
        stack_.push_back(frame);
        return {};
    }
    size_t size_hint() const override {
        const Frame& top = stack_.back();
        return top.items ? top.items->size() : 0;
    }
    JsonResult<bool> next_element(bool&) override {
        Frame& top = stack_.back();
        if (top.next == top.items->size()) return false;
        current_ = &(*top.items)[top.next++];
        return true;
    }
    // The members come in ascending byte order of their keys.
    JsonResult<bool> next_key(bool&, std::string&, std::string_view& key) override {
        Frame& top = stack_.back();
        if (top.member == top.members_end) return false;
        key = top.member->first;
        current_ = &top.member->second;
        ++top.member;
        return true;
    }
    JsonResult<void> colon() override { return {}; }
    JsonResult<void> skip_value() override { return {}; }
    JsonResult<void> end_array() override {
        const Frame& top = stack_.back();
        if (top.next < top.items->size())
            return std::unexpected(JsonReadError{"invalid length " +
                                                 std::to_string(top.items->size()) +
                                                 ", expected fewer elements in array"});
        stack_.pop_back();
        return {};
    }
    void close() override { stack_.pop_back(); }

private:
    struct Frame {
        const nlohmann::json::array_t* items = nullptr;  // null for an object
        size_t next = 0;
        nlohmann::json::object_t::const_iterator member{};
        nlohmann::json::object_t::const_iterator members_end{};
    };

    const nlohmann::json* current_;
    std::vector<Frame> stack_;
};

std::string struct_name(std::string_view name) { return "struct " + std::string(name); }

std::string struct_with_elements(std::string_view name, size_t count) {
    return "struct " + std::string(name) + " with " + std::to_string(count) +
           (count == 1 ? " element" : " elements");
}

// The checks of an integer kind on a number already read; an empty message
// means the number is taken.
std::string unsigned_problem(const JsonNumber& n, uint64_t max, std::string_view expected) {
    switch (n.kind) {
        case JsonNumber::Class::unsigned_int:
            if (n.u > max) return invalid_value_message(describe_unsigned(n.u), expected);
            return {};
        case JsonNumber::Class::negative_int:
            return invalid_value_message(describe_signed(n.i), expected);
        case JsonNumber::Class::floating: break;
    }
    return invalid_type_message(describe_float(n.f), expected);
}

std::string signed_problem(const JsonNumber& n, int64_t min, int64_t max,
                           std::string_view expected) {
    switch (n.kind) {
        case JsonNumber::Class::unsigned_int:
            if (n.u > static_cast<uint64_t>(max))
                return invalid_value_message(describe_unsigned(n.u), expected);
            return {};
        case JsonNumber::Class::negative_int:
            if (n.i < min) return invalid_value_message(describe_signed(n.i), expected);
            return {};
        case JsonNumber::Class::floating: break;
    }
    return invalid_type_message(describe_float(n.f), expected);
}

// The nearest float to a double, an infinity of its sign beyond the range.
float f64_to_f32(double value) {
    if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    const double magnitude = std::fabs(value);
    if (magnitude > FLT_MAX) {
        // Halfway between the largest float and 2^128 rounds away (the
        // largest float's last bit is odd), so from there on it is infinity.
        constexpr double overflow = 0x1.ffffffp127;
        const float limit = magnitude < overflow ? FLT_MAX : std::numeric_limits<float>::infinity();
        return std::signbit(value) ? -limit : limit;
    }
    return static_cast<float>(value);
}

JsonResult<JsonNumber> next_number(JsonSource& s, std::string_view expected) {
    return s.number(expected);
}

}  // namespace

namespace json_detail {

std::string array_of_length(size_t n) { return "an array of length " + std::to_string(n); }

void f64_value(nlohmann::json& out, double value) {
    if (std::isfinite(value))
        out = value;
    else
        out = nullptr;
}

void i32_value(nlohmann::json& out, int32_t value) {
    if (value < 0)
        out = static_cast<int64_t>(value);
    else
        out = static_cast<uint64_t>(value);
}

JsonResult<uint64_t> read_unsigned(JsonSource& s, uint64_t max, std::string_view expected) {
    auto n = next_number(s, expected);
    if (!n) return std::unexpected(std::move(n.error()));
    if (auto problem = unsigned_problem(*n, max, expected); !problem.empty())
        return std::unexpected(s.error_at_last(std::move(problem)));
    return n->u;
}

JsonResult<int64_t> read_signed(JsonSource& s, int64_t min, int64_t max,
                                std::string_view expected) {
    auto n = next_number(s, expected);
    if (!n) return std::unexpected(std::move(n.error()));
    if (auto problem = signed_problem(*n, min, max, expected); !problem.empty())
        return std::unexpected(s.error_at_last(std::move(problem)));
    return n->kind == JsonNumber::Class::unsigned_int ? static_cast<int64_t>(n->u) : n->i;
}

JsonResult<double> read_f64(JsonSource& s) {
    auto n = next_number(s, "f64");
    if (!n) return std::unexpected(std::move(n.error()));
    switch (n->kind) {
        case JsonNumber::Class::unsigned_int: return static_cast<double>(n->u);
        case JsonNumber::Class::negative_int: return static_cast<double>(n->i);
        case JsonNumber::Class::floating: break;
    }
    return n->f;
}

// An integer goes straight to the nearest float; a floating-point number
// goes through its nearest double first.
JsonResult<float> read_f32(JsonSource& s) {
    auto n = next_number(s, "f32");
    if (!n) return std::unexpected(std::move(n.error()));
    switch (n->kind) {
        case JsonNumber::Class::unsigned_int: return static_cast<float>(n->u);
        case JsonNumber::Class::negative_int: return static_cast<float>(n->i);
        case JsonNumber::Class::floating: break;
    }
    return f64_to_f32(n->f);
}

JsonResult<bool> read_bool(JsonSource& s) { return s.boolean(); }

JsonResult<void> read_string(JsonSource& s, std::string& out) { return s.string(out); }

JsonResult<nlohmann::json> read_any(JsonSource& s) { return s.any(); }

JsonResult<size_t> read_enum(JsonSource& s, std::span<const std::string_view> ids) {
    return s.enum_index(ids);
}

JsonResult<bool> take_null(JsonSource& s) { return s.take_null(); }

JsonResult<void> read_fixed(JsonSource& s, size_t n, std::string_view expected, ReadAt read_at,
                            void* context) {
    const JsonSource::Next next = s.peek();
    if (next == JsonSource::Next::array) {
        if (auto e = s.enter(); !e) return e;
        bool first = true;
        for (size_t i = 0; i < n; ++i) {
            auto more = s.next_element(first);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) {
                s.close();
                return std::unexpected(s.error_at_last("invalid length " + std::to_string(i) +
                                                       ", expected " + std::string(expected)));
            }
            if (auto e = read_at(s, i, context); !e) return e;
        }
        return s.end_array();
    }
    if (next == JsonSource::Next::end) return std::unexpected(s.eof());
    return std::unexpected(s.invalid_type(expected));
}

JsonResult<void> read_list(JsonSource& s, ReadNext read_next, Reserve reserve, void* context) {
    const JsonSource::Next next = s.peek();
    if (next == JsonSource::Next::array) {
        if (auto e = s.enter(); !e) return e;
        if (const size_t n = s.size_hint()) reserve(context, n);
        bool first = true;
        for (;;) {
            auto more = s.next_element(first);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) break;
            if (auto e = read_next(s, context); !e) return e;
        }
        s.close();
        return {};
    }
    if (next == JsonSource::Next::end) return std::unexpected(s.eof());
    return std::unexpected(s.invalid_type("a sequence"));
}

JsonResult<void> read_record(const JsonRecordInfo& record, JsonSource& s, void* value) {
    const std::span<const JsonFieldInfo> fields = record.fields;
    const size_t count = fields.size();
    // Text usually holds the keys in declaration order and a parsed value
    // holds them in byte order: each guess is tried first, then every key.
    size_t next_declared = 0;
    size_t next_by_key = 0;
    auto find = [&](std::string_view key) {
        if (next_declared < count && fields[next_declared].key == key) return next_declared++;
        while (next_by_key < count && fields[record.by_key[next_by_key]].key < key) ++next_by_key;
        if (next_by_key < count && fields[record.by_key[next_by_key]].key == key) {
            const size_t index = record.by_key[next_by_key++];
            next_declared = index + 1;
            return index;
        }
        for (size_t i = 0; i < count; ++i)
            if (fields[i].key == key) {
                next_declared = i + 1;
                return i;
            }
        return count;
    };
    auto read_field = [&](size_t i) { return fields[i].kind().read(s, fields[i].at(value)); };

    const JsonSource::Next next = s.peek();
    if (next == JsonSource::Next::object) {
        if (auto e = s.enter(); !e) return e;
        record.reset(value);
        // No record has more fields than this; the tables are checked when
        // they are made.
        std::array<bool, record_field_limit> seen{};
        bool first = true;
        std::string scratch;
        std::string_view key;
        for (;;) {
            auto more = s.next_key(first, scratch, key);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) break;
            const size_t index = find(key);
            if (index < count && seen[index])
                return std::unexpected(
                    s.error_at_last("duplicate field `" + std::string(key) + "`"));
            if (auto e = s.colon(); !e) return e;
            if (index == count) {
                if (auto e = s.skip_value(); !e) return e;
                continue;
            }
            seen[index] = true;
            if (auto e = read_field(index); !e) return e;
        }
        s.close();
        for (size_t i = 0; i < count; ++i)
            if (!seen[i] && fields[i].need == JsonNeed::required)
                return std::unexpected(
                    s.error_at_last("missing field `" + std::string(fields[i].key) + "`"));
        return {};
    }
    if (next == JsonSource::Next::array) {
        if (auto e = s.enter(); !e) return e;
        record.reset(value);
        bool first = true;
        for (size_t i = 0; i < count; ++i) {
            auto more = s.next_element(first);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) {
                s.close();
                for (size_t j = i; j < count; ++j)
                    if (fields[j].need == JsonNeed::required)
                        return std::unexpected(s.error_at_last(
                            "invalid length " + std::to_string(j) + ", expected " +
                            struct_with_elements(record.name, count)));
                return {};
            }
            if (auto e = read_field(i); !e) return e;
        }
        return s.end_array();
    }
    if (next == JsonSource::Next::end) return std::unexpected(s.eof());
    return std::unexpected(s.invalid_type(struct_name(record.name)));
}

// Calls write(key, kind, member) for each field a writer writes, in
// declaration order.
template <typename Write>
void for_each_written(const JsonRecordInfo& record, const void* value, Write&& write) {
    void* fields_of = const_cast<void*>(value);  // read only: `at` serves both ways
    for (const JsonFieldInfo& field : record.fields) {
        const JsonKind& kind = field.kind();
        const void* member = field.at(fields_of);
        if (field.write == JsonWrite::when_set && !kind.is_set(member)) continue;
        write(field.key, kind, member);
    }
}

void write_record_text(const JsonRecordInfo& record, JsonTextWriter& w, const void* value) {
    w.begin_object();
    for_each_written(record, value,
                     [&](std::string_view key, const JsonKind& kind, const void* member) {
                         w.key(key);
                         kind.write_text(w, member);
                     });
    w.end_object();
}

void write_record_value(const JsonRecordInfo& record, nlohmann::json& out, const void* value) {
    out = nlohmann::json::object();
    auto& members = out.get_ref<nlohmann::json::object_t&>();
    for_each_written(record, value,
                     [&](std::string_view key, const JsonKind& kind, const void* member) {
                         kind.write_value(members[std::string(key)], member);
                     });
}

}  // namespace json_detail

JsonResult<void> json_read_kind(const JsonKind& kind, JsonStream& stream, void* value) {
    StreamSource source(stream);
    return kind.read(source, value);
}

JsonResult<void> json_read_kind(const JsonKind& kind, const nlohmann::json& parsed, void* value) {
    ValueSource source(parsed);
    return kind.read(source, value);
}

JsonResult<void> json_read_document(const JsonKind& kind, JsonStream& stream, void* value) {
    if (auto done = json_read_kind(kind, stream, value); !done) return done;
    return stream.end();
}

void json_write_kind(const JsonKind& kind, JsonTextWriter& writer, const void* value) {
    kind.write_text(writer, value);
}

void json_member_kind(const JsonKind& kind, JsonTextWriter& writer, std::string_view key,
                      const void* value) {
    writer.key(key);
    kind.write_text(writer, value);
}

void json_value_kind(const JsonKind& kind, nlohmann::json& out, const void* value) {
    kind.write_value(out, value);
}

std::optional<size_t> json_field_index(const JsonKind& record, std::string_view key) {
    if (!record.record) return std::nullopt;
    const std::span<const JsonFieldInfo> fields = record.record->fields;
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].key == key) return i;
    return std::nullopt;
}

template const JsonKind& json_kind<bool>();
template const JsonKind& json_kind<uint8_t>();
template const JsonKind& json_kind<uint16_t>();
template const JsonKind& json_kind<uint32_t>();
template const JsonKind& json_kind<uint64_t>();
template const JsonKind& json_kind<int32_t>();
template const JsonKind& json_kind<float>();
template const JsonKind& json_kind<double>();
template const JsonKind& json_kind<std::string>();
template const JsonKind& json_kind<nlohmann::json>();
template const JsonKind& json_kind<std::optional<uint8_t>>();
template const JsonKind& json_kind<std::optional<std::string>>();
template const JsonKind& json_kind<std::optional<nlohmann::json>>();

JsonResult<int32_t> i32_from_json(JsonTextReader& r) { return json_read<int32_t>(r); }
JsonResult<int32_t> i32_from_json_bytes(JsonBytesReader& r) { return json_read<int32_t>(r); }
JsonResult<int32_t> i32_from_value(const nlohmann::json& v) { return json_read<int32_t>(v); }
JsonResult<uint32_t> u32_from_json(JsonTextReader& r) { return json_read<uint32_t>(r); }
JsonResult<uint32_t> u32_from_json_bytes(JsonBytesReader& r) { return json_read<uint32_t>(r); }
JsonResult<uint32_t> u32_from_value(const nlohmann::json& v) { return json_read<uint32_t>(v); }
JsonResult<size_t> usize_from_json(JsonTextReader& r) { return json_read<size_t>(r); }
JsonResult<size_t> usize_from_json_bytes(JsonBytesReader& r) { return json_read<size_t>(r); }
JsonResult<float> f32_from_json(JsonTextReader& r) { return json_read<float>(r); }
JsonResult<float> f32_from_json_bytes(JsonBytesReader& r) { return json_read<float>(r); }
JsonResult<double> f64_from_json(JsonTextReader& r) { return json_read<double>(r); }
JsonResult<bool> bool_from_json(JsonTextReader& r) { return json_read<bool>(r); }
JsonResult<bool> bool_from_json_bytes(JsonBytesReader& r) { return json_read<bool>(r); }
JsonResult<std::optional<uint8_t>> opt_u8_from_json(JsonTextReader& r) {
    return json_read<std::optional<uint8_t>>(r);
}
JsonResult<std::optional<uint8_t>> opt_u8_from_json_bytes(JsonBytesReader& r) {
    return json_read<std::optional<uint8_t>>(r);
}
JsonResult<std::string> string_from_json_bytes(JsonBytesReader& r) {
    return json_read<std::string>(r);
}
JsonResult<std::optional<std::string>> opt_string_from_json(JsonTextReader& r) {
    return json_read<std::optional<std::string>>(r);
}

}  // namespace zentaril
