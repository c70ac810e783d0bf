#include "core/text/curve_collector.h"

namespace zentaril {

void CurveCollector::move_to(float x, float y) {
    current_ = {x, y};
    start_ = current_;
}

void CurveCollector::line_to(float x, float y) {
    segments_.emplace_back(Line{current_, {x, y}});
    current_ = {x, y};
}

void CurveCollector::quad_to(float cx, float cy, float x, float y) {
    segments_.emplace_back(Quad{current_, {cx, cy}, {x, y}});
    current_ = {x, y};
}

void CurveCollector::curve_to(float c1x, float c1y, float c2x, float c2y, float x, float y) {
    segments_.emplace_back(Cubic{current_, {c1x, c1y}, {c2x, c2y}, {x, y}});
    current_ = {x, y};
}

void CurveCollector::close() {
    if (!start_) return;
    segments_.emplace_back(Line{current_, *start_});
    start_.reset();
}

void CurveCollector::clear() {
    segments_.clear();
    current_ = {};
    start_.reset();
}

}  // namespace zentaril
