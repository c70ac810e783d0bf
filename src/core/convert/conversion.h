#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <typeinfo>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/convert/colour/edge_mask.h"
#include "core/convert/colour/image.h"
#include "core/convert/colour/palette.h"
#include "core/convert/colour/source_view.h"
#include "core/result.h"
#include "core/settings/settings.h"

namespace zentaril {

class Program;

// What every adapter and solver receives for one conversion: a borrowed
// view, built once a call and read-only while the conversion runs (every
// worker may read it at once).
struct ConvertJob {
    const Settings& settings;  // normalised
    SourceView source;         // the rendered source, or the blank source
    PaletteRgb palette;        // the chosen palette, index = C64 colour
    SourceView alpha;          // the source's alpha as grey; empty without transparency
    std::array<size_t, 2> source_size{};  // the rendered source before flips and rotation
    Rect rect;                 // the frame rectangle in rendered-source pixels
    PaletteLab lab{};          // the palette in Lab
    uint16_t allowed = 0xFFFF; // bit n for colour n; never 0
};

// The allowed colours as a mask, bit n for colour n. Allowing none counts
// as allowing all sixteen, so no search ever runs out of colours.
[[nodiscard]] uint16_t allowed_mask(const std::array<bool, 16>& allowed);

// A mode picture as the C64 shows it, the cells to outline as (column, row)
// and the mode's report.
struct ModeView {
    Picture picture;
    std::vector<std::pair<uint32_t, uint32_t>> cells;
    nlohmann::json report;
};

// A concrete solution behind the interface together with its own type,
// for reaching a concrete solution from a shared one.
struct SolutionAny {
    const void* object = nullptr;
    const std::type_info* type = nullptr;
};

// The solved picture of one mode. Immutable once made and shared by
// reference counting, so the conversion, the document's caches and the
// exporters may hold it at once, on any thread.
class ModeSolution {
public:
    virtual ~ModeSolution() = default;

    // The object and its concrete type (one such operation a solution type).
    [[nodiscard]] virtual SolutionAny as_any() const = 0;
    // The solved picture.
    [[nodiscard]] virtual const Picture& picture() const = 0;
    // The picture's one background colour, for the modes that have one.
    [[nodiscard]] virtual std::optional<uint8_t> background() const = 0;
    // The edited picture (the converted one with the hand edits over it) as
    // the C64 shows it.
    [[nodiscard]] virtual ModeView view(const Picture& edited) const = 0;
    // The mode's C64 data bytes of the edited pixels (one colour number a
    // pixel, row by row, at the picture's size).
    [[nodiscard]] virtual Result<std::vector<uint8_t>> c64_data(
        std::span<const uint8_t> edited) const = 0;
    // The mode's C64 viewer for the edited pixels.
    [[nodiscard]] virtual Result<Program> viewer_program(std::span<const uint8_t> edited) const = 0;

protected:
    ModeSolution() = default;
    ModeSolution(const ModeSolution&) = default;
    ModeSolution& operator=(const ModeSolution&) = default;
};

using SharedSolution = std::shared_ptr<const ModeSolution>;

// The concrete solution of type T behind `solution`, or null when it is of
// another type (not a failure: callers ask to learn which mode they hold).
template <typename T>
[[nodiscard]] const T* solution_cast(const ModeSolution& solution) {
    const SolutionAny any = solution.as_any();
    if (any.type == nullptr || *any.type != typeid(T)) return nullptr;
    return static_cast<const T*>(any.object);
}

template <typename T>
[[nodiscard]] const T* solution_cast(const SharedSolution& solution) {
    return solution ? solution_cast<T>(*solution) : nullptr;
}

// What a conversion returns; the document keeps it until the settings change.
struct Conversion {
    Settings settings;      // the normalised settings it was made with
    Picture picture;        // w x h of the settings
    RgbImage target;        // the prepared target the picture was made from
    std::optional<EdgeMask> edges;
    PaletteRgb palette{};
    Rect crop;              // the frame rectangle in rotated source space
    std::array<size_t, 2> src_size{};  // the size of rotated source space
    SharedSolution solution;  // formats 2 to 12 and 18
    std::optional<uint8_t> background;
};

}  // namespace zentaril
