#pragma once
#include <array>
#include <cstdint>

namespace zentaril {

// Code points first, first + step, ... up to last all lower-case to
// themselves plus delta. The runs are sorted and do not overlap.
struct LowerCaseRun {
    uint32_t first;
    uint32_t last;
    uint32_t step;
    int32_t delta;
};

// The code points first to last, both included; sorted, not overlapping.
struct CodeRange {
    uint32_t first;
    uint32_t last;
};

// Every code point whose lower case is one other code point (U+0130, whose
// lower case is two, is handled by the caller).
extern const std::array<LowerCaseRun, 181> lower_case_runs;

// The two classes the final-sigma rule reads: the characters it looks
// through (case-ignorable) and the letters that decide it (cased, and not
// case-ignorable).
extern const std::array<CodeRange, 427> case_ignorable_ranges;
extern const std::array<CodeRange, 149> cased_ranges;

}  // namespace zentaril
