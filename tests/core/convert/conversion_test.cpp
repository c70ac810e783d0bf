#include "core/convert/conversion.h"

#include <gtest/gtest.h>

#include "core/prg/program.h"

namespace zentaril {
namespace {

// Two small solutions of different kinds, as the mode solvers make them.
template <int Kind>
class FakeSolution final : public ModeSolution {
public:
    explicit FakeSolution(Picture picture) : picture_(std::move(picture)) {}
    SolutionAny as_any() const override { return {this, &typeid(FakeSolution)}; }
    const Picture& picture() const override { return picture_; }
    std::optional<uint8_t> background() const override {
        return Kind == 0 ? std::optional<uint8_t>(6) : std::nullopt;
    }
    ModeView view(const Picture& edited) const override { return {edited, {{1, 2}}, {{"kind", Kind}}}; }
    Result<std::vector<uint8_t>> c64_data(std::span<const uint8_t> edited) const override {
        return std::vector<uint8_t>(edited.begin(), edited.end());
    }
    Result<Program> viewer_program(std::span<const uint8_t>) const override {
        return std::unexpected("the viewer of this mode is not built yet");
    }
    int kind = Kind;

private:
    Picture picture_;
};

TEST(ModeSolution, DowncastsOnlyToItsOwnType) {
    const SharedSolution a = std::make_shared<const FakeSolution<0>>(Picture::filled(2, 2, 3));
    const SharedSolution b = std::make_shared<const FakeSolution<1>>(Picture::filled(1, 1, 9));
    ASSERT_NE(solution_cast<FakeSolution<0>>(a), nullptr);
    EXPECT_EQ(solution_cast<FakeSolution<0>>(a)->kind, 0);
    EXPECT_EQ(solution_cast<FakeSolution<1>>(a), nullptr);
    EXPECT_EQ(solution_cast<FakeSolution<0>>(b), nullptr);
    EXPECT_EQ(solution_cast<FakeSolution<1>>(SharedSolution{}), nullptr);
    EXPECT_EQ(a->background(), 6);
    EXPECT_FALSE(b->background());
    EXPECT_EQ(b->picture().pixels[0], 9);
    const ModeView v = a->view(Picture::filled(1, 1, 4));
    EXPECT_EQ(v.report["kind"], 0);
    EXPECT_FALSE(a->viewer_program({}).has_value());
}

TEST(AllowedMask, CountsNoColourAsEveryColour) {
    std::array<bool, 16> allowed{};
    EXPECT_EQ(allowed_mask(allowed), 0xFFFF);
    allowed[0] = allowed[15] = true;
    EXPECT_EQ(allowed_mask(allowed), 0x8001);
}

}  // namespace
}  // namespace zentaril
