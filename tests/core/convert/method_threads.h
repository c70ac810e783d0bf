#pragma once
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <vector>

#include "core/pipeline/convert.h"
#include "sanitized.h"

namespace zentaril::test {

// The rule tests' sweep: the settings under an ordered and a diffusing
// method besides pair2 (pair2 alone under the sanitizers); `check` judges
// the conversion made with every thread, and one thread must give the same
// picture and background.
template <class Convert, class Check>
void expect_rules_by_method_at_one_thread(const Settings& settings, Convert convert, Check check) {
    for (DitherMethod m : testing::sanitized ? std::vector{DitherMethod::pair2}
                                             : std::vector{DitherMethod::pair2, DitherMethod::bayer4, DitherMethod::floyd}) {
        SCOPED_TRACE(int(m));
        Settings s = settings;
        s.dither.method = m;
        const Conversion many = convert(s);
        check(many);
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        const Conversion single = convert(s);
        EXPECT_EQ(single.picture.pixels, many.picture.pixels);
        EXPECT_EQ(single.background, many.background);
    }
}

}  // namespace zentaril::test
