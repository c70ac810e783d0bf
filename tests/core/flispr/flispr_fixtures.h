#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../convert/method_threads.h"
#include "../convert/peer_util.h"
#include "../convert/photo_fixtures.h"
#include "core/convert/colour/normalize.h"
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
    std::vector<std::string> args = {(dir / "pic.bin").string()};
    for (size_t at = 0; at < colors.size();) {
        const size_t end = std::min(colors.find(' ', at), colors.size());
        if (end > at) args.push_back(colors.substr(at, end - at));
        at = end + 1;
    }
    args.push_back(bands);
    const Run run = run_peer(std::string(ZENTARIL_SOURCE_DIR) + "/tests/core/flispr/peers/" + script, args);
    if (run.status != 0) return "the checker failed";
    return run.output.substr(0, run.output.find('\n'));
}

// The independent rule checker of the conversion's kind (hires or
// multicolor) on its picture: "ok", or the first rule it finds broken.
inline std::string fli_sprites_rules(const Conversion& c) {
    const FliSpritesSolution* sol = solution_cast<FliSpritesSolution>(c.solution);
    if (!sol) return "no FLI + sprites solution";
    const std::string shared = std::to_string(sol->d025) + " " + std::to_string(sol->d026);
    if (sol->kind == 0) return run_rules_peer(c, "hiresfli_rules_peer.py", shared);
    if (!sol->background_) return "no background in a multicolor FLI + sprites solution";
    return run_rules_peer(c, "fli_sprites_rules_peer.py", std::to_string(*sol->background_) + " " + shared);
}

// A converted picture of the kind (0 hires, 1 multicolor): its size, its
// background (multicolor only), band colours among the allowed ones, and
// the rule checker's word.
inline void expect_fli_sprites_solved(const Conversion& c, int kind) {
    const FliSpritesSolution* sol = solution_cast<FliSpritesSolution>(c.solution);
    ASSERT_NE(sol, nullptr);
    EXPECT_EQ(sol->kind, kind);
    EXPECT_EQ(c.picture.width, kind == 0 ? 320u : 160u);
    EXPECT_EQ(c.picture.height, 200u);
    if (kind == 0) {
        EXPECT_FALSE(sol->background_);
        EXPECT_FALSE(c.background);
    } else {
        ASSERT_TRUE(c.background);
        EXPECT_EQ(c.background, sol->background_);
        for (uint8_t b : sol->band_colors) EXPECT_TRUE(c.settings.allowed[b]) << int(b);
    }
    if (have_peer_python()) {
        EXPECT_EQ(fli_sprites_rules(c), "ok");
    }
}

// The photograph converted by ordered and diffusion methods obeys the rules,
// and one thread gives the same.
inline void expect_solved_at_any_thread_count(const Settings& settings, int kind) {
    expect_rules_by_method_at_one_thread(
        settings, [](const Settings& s) { return convert_fli_photo(s); },
        [kind](const Conversion& c) { expect_fli_sprites_solved(c, kind); });
}

}  // namespace zentaril::test
