#pragma once
#include <optional>
#include <variant>
#include <vector>

namespace zentaril {

// One glyph's outline as the font reader streams it: points in font units,
// y upwards. Every segment starts at the point where the previous one ended
// (or where its contour was moved to).

struct OutlinePoint {
    float x = 0;
    float y = 0;
    friend bool operator==(const OutlinePoint&, const OutlinePoint&) = default;
};

struct Line {
    OutlinePoint start, end;
    friend bool operator==(const Line&, const Line&) = default;
};
struct Quad {
    OutlinePoint start, control, end;
    friend bool operator==(const Quad&, const Quad&) = default;
};
struct Cubic {
    OutlinePoint start, control1, control2, end;
    friend bool operator==(const Cubic&, const Cubic&) = default;
};

using OutlineSegment = std::variant<Line, Quad, Cubic>;

// Receives an outline and closes every contour it opens: a contour still
// open when the next one starts gets no closing segment (the reader's own
// close comes first), but the last one is closed by `finish`.
class CurveCollector {
public:
    void move_to(float x, float y);
    void line_to(float x, float y);
    void quad_to(float cx, float cy, float x, float y);
    void curve_to(float c1x, float c1y, float c2x, float c2y, float x, float y);
    void close();

    // Called once the reader has streamed the whole glyph.
    void finish() { close(); }

    // Empties the collector for the next glyph, keeping its storage.
    void clear();

    [[nodiscard]] const std::vector<OutlineSegment>& segments() const { return segments_; }

private:
    std::vector<OutlineSegment> segments_;
    OutlinePoint current_;
    std::optional<OutlinePoint> start_;
};

}  // namespace zentaril
