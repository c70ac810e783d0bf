#pragma once
// The refinement at best after a fast conversion of the same target, which
// takes that conversion's trials again, beside the refinement after another
// target's conversion, which searches them anew: the solvers' tests want
// both to give the same picture.
#include <utility>

#include "core/convert/conversion.h"
#include "core/settings/settings.h"
#include "sanitized.h"

namespace zentaril::test {

// {cold, warm}: `convert(settings, seed)` at best of photograph 9 after a
// fast conversion of photograph 3, and again after a fast conversion of
// photograph 9. The sanitizer build allows four colours only, to stay quick.
template <typename Convert>
std::pair<Conversion, Conversion> cold_and_warm_best(Settings fast, const Convert& convert) {
    if (testing::sanitized) {
        fast.allowed.fill(false);
        for (size_t c : {0, 1, 6, 14}) fast.allowed[c] = true;
    }
    Settings best = fast;
    best.quality = Quality::best;
    (void)convert(fast, 3);
    Conversion cold = convert(best, 9);
    (void)convert(fast, 9);
    Conversion warm = convert(best, 9);
    return {std::move(cold), std::move(warm)};
}

}  // namespace zentaril::test
