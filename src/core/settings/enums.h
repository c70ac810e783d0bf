#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zentaril {

// Every closed choice of the settings and of the records stored beside them.
// The enumerator order is the index order: a Format's index is the format's
// number everywhere, and error messages list the ids in this order.

enum class Format : uint8_t {
    hires, koala, hiresspr, koalaspr, hiresfli, koalafli, afli, fli, ecm, hireschars,
    mcchars, ecmchars, sprites, hires16, mixed, chunky160, chunky80, hires240, koalascpu,
    drazlace, mci
};
enum class Quality : uint8_t { fast, best };
enum class Clock : uint8_t { mhz64, mhz48 };
enum class DitherMethod : uint8_t {
    none, bayer2, bayer4, bayer8, blue, pair2, pair4, floyd, atkinson, sierra, jjn,
    stucki, burkes, sierra3, sierra2
};
enum class WidePattern : uint8_t { diagonal, classic, rows };
enum class FrameMode : uint8_t { fill, fit };
enum class Aspect : uint8_t { square, pal, ntsc };
enum class Filter : uint8_t { lanczos, box, bilinear, nearest, majority, lanczosclean };
enum class ChunkySize : uint8_t { c2x1, c2x2, c4x4 };
enum class EcmShape : uint8_t { automatic, alpha, dark, light };
enum class EcmMode : uint8_t { ecm, charset };
enum class SpriteKinds : uint8_t { both, hires, mc };
enum class PinKind : uint8_t { automatic, hires, mc };
enum class VicModel : uint8_t { c64, c64c };
enum class PresetGroup : uint8_t { adjust, dither, colors, framing, format };
enum class VicChip : uint8_t { mos6569, mos6567r8, mos6567r56a };
enum class Connection : uint8_t { composite, yc, rgb };
enum class Decoder : uint8_t { notch, comb };
enum class Chroma : uint8_t { tv, iq };
enum class AsmSyntax : uint8_t { kickass, acme, ca65 };

// The JSON ids of an enumeration, in index order.
template <typename E>
struct EnumIds;

#define ZENTARIL_ENUM_IDS(E, ...)                                              \
    template <>                                                               \
    struct EnumIds<E> {                                                       \
        static constexpr std::string_view list[] = {__VA_ARGS__};             \
        static constexpr size_t count = sizeof(list) / sizeof(list[0]);       \
    }

ZENTARIL_ENUM_IDS(Format, "hires", "koala", "hiresspr", "koalaspr", "hiresfli", "koalafli",
                  "afli", "fli", "ecm", "hireschars", "mcchars", "ecmchars", "sprites",
                  "hires16", "mixed", "chunky160", "chunky80", "hires240", "koalascpu",
                  "drazlace", "mci");
ZENTARIL_ENUM_IDS(Quality, "fast", "best");
ZENTARIL_ENUM_IDS(Clock, "64", "48");
ZENTARIL_ENUM_IDS(DitherMethod, "none", "bayer2", "bayer4", "bayer8", "blue", "pair2",
                  "pair4", "floyd", "atkinson", "sierra", "jjn", "stucki", "burkes",
                  "sierra3", "sierra2");
ZENTARIL_ENUM_IDS(WidePattern, "diagonal", "classic", "rows");
ZENTARIL_ENUM_IDS(FrameMode, "fill", "fit");
ZENTARIL_ENUM_IDS(Aspect, "square", "pal", "ntsc");
ZENTARIL_ENUM_IDS(Filter, "lanczos", "box", "bilinear", "nearest", "majority", "lanczosclean");
ZENTARIL_ENUM_IDS(ChunkySize, "2x1", "2x2", "4x4");
ZENTARIL_ENUM_IDS(EcmShape, "auto", "alpha", "dark", "light");
ZENTARIL_ENUM_IDS(EcmMode, "ecm", "charset");
ZENTARIL_ENUM_IDS(SpriteKinds, "both", "hires", "mc");
ZENTARIL_ENUM_IDS(PinKind, "auto", "hires", "mc");
ZENTARIL_ENUM_IDS(VicModel, "c64", "c64c");
ZENTARIL_ENUM_IDS(PresetGroup, "adjust", "dither", "colors", "framing", "format");
ZENTARIL_ENUM_IDS(VicChip, "6569", "6567r8", "6567r56a");
ZENTARIL_ENUM_IDS(Connection, "composite", "yc", "rgb");
ZENTARIL_ENUM_IDS(Decoder, "notch", "comb");
ZENTARIL_ENUM_IDS(Chroma, "tv", "iq");
ZENTARIL_ENUM_IDS(AsmSyntax, "kickass", "acme", "ca65");

#undef ZENTARIL_ENUM_IDS

template <typename E>
constexpr size_t enum_count = EnumIds<E>::count;

// The id of a value; a value outside the enumeration (only possible through a
// cast) gives the empty id rather than reading past the table.
template <typename E>
[[nodiscard]] constexpr std::string_view enum_id(E value) {
    const auto index = static_cast<size_t>(value);
    return index < EnumIds<E>::count ? EnumIds<E>::list[index] : std::string_view{};
}

// The value whose id is exactly `text` (same bytes, same case), if any.
template <typename E>
[[nodiscard]] constexpr std::optional<E> enum_from_id(std::string_view text) {
    for (size_t i = 0; i < EnumIds<E>::count; ++i)
        if (EnumIds<E>::list[i] == text) return static_cast<E>(i);
    return std::nullopt;
}

// The value at an index, if the index is inside the enumeration.
template <typename E>
[[nodiscard]] constexpr std::optional<E> enum_from_index(size_t index) {
    if (index < EnumIds<E>::count) return static_cast<E>(index);
    return std::nullopt;
}

inline constexpr size_t format_count = enum_count<Format>;

}  // namespace zentaril
