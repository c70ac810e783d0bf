#pragma once
#include <gtest/gtest.h>

#include <string>

#include "../convert/peer_util.h"
#include "../convert/photo_fixtures.h"
#include "core/convert/normalize.h"
#include "core/flispr/fli_sprites_solution.h"
#include "core/pipeline/convert.h"
#include "core/pipeline/render_source.h"

namespace zentaril::test {

// The normalised settings of an FLI + sprites format for a photograph.
inline Settings fli_sprites_settings(Format format, Quality quality = Quality::fast) {
    Settings s = default_settings();
    s.format = format;
    s.w = 0;
    s.h = 0;
    s.quality = quality;
    return normalize_settings(s);
}

// A photograph converted as the program converts it.
inline Conversion convert_fli_photo(const Settings& s, uint32_t seed = 7) {
    const RenderedSource src = render_source(testing::photo_source(360, 240, seed), normalize_settings(s), std::nullopt);
    Result<Conversion> c = convert(s, &src);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
    return c ? std::move(*c) : Conversion{};
}

// Runs one of the independent Python rule checkers of this folder on a
// conversion's picture: `script` with the picture's file, then `colors`
// (the colours before the bands, as the script takes them) and the 36 band
// colours. Its first line of output.
inline std::string run_rules_peer(const Conversion& c, const char* script, const std::string& colors) {
    const FliSpritesSolution* sol = solution_cast<FliSpritesSolution>(c.solution);
    if (!sol) return "no FLI + sprites solution";
    const auto dir = scratch_dir(std::string("flispr_") + script);
    RemoveAtEnd cleanup{dir};
    write_raw<uint8_t>(dir / "pic.bin", c.picture.pixels);
    std::string bands;
    for (uint8_t b : sol->band_colors) bands += (bands.empty() ? "" : ",") + std::to_string(b);
    const Run run = run_command(std::string(peer_python) + " " + ZENTARIL_SOURCE_DIR + "/tests/core/flispr/peers/" +
                                script + " " + (dir / "pic.bin").string() + " " + colors + " " + bands);
    if (run.status != 0) return "the checker failed";
    return run.output.substr(0, run.output.find('\n'));
}

}  // namespace zentaril::test
