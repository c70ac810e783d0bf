#pragma once
// A mode solution that answers with fixed data, for the export paths that
// only pass a mode's answers on.
#include <optional>

#include "core/convert/conversion.h"
#include "core/prg/program.h"

namespace zentaril::testing {

class FakeSolution final : public ModeSolution {
public:
    Picture pic;
    Result<std::vector<uint8_t>> data = std::vector<uint8_t>{};
    std::string viewer_error = "the fake mode has no viewer";

    [[nodiscard]] SolutionAny as_any() const override { return {this, &typeid(FakeSolution)}; }
    [[nodiscard]] const Picture& picture() const override { return pic; }
    [[nodiscard]] std::optional<uint8_t> background() const override { return std::nullopt; }
    [[nodiscard]] ModeView view(const Picture& edited) const override { return {edited, {}, {}}; }
    [[nodiscard]] Result<std::vector<uint8_t>> c64_data(std::span<const uint8_t>) const override {
        return data;
    }
    [[nodiscard]] Result<Program> viewer_program(std::span<const uint8_t>) const override {
        return std::unexpected(viewer_error);
    }
};

inline Conversion conversion_of(Format format, size_t w, size_t h) {
    Conversion c;
    c.settings = default_settings();
    c.settings.format = format;
    c.settings.w = w;
    c.settings.h = h;
    c.picture = Picture::filled(w, h);
    c.palette = colodore_palette();
    return c;
}

inline std::shared_ptr<FakeSolution> with_fake_solution(Conversion& c) {
    auto s = std::make_shared<FakeSolution>();
    s->pic = c.picture;
    c.solution = s;
    return s;
}

}  // namespace zentaril::testing
