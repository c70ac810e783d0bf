// The multiplexer viewer on the C64 model: the VIC probe, which knows the
// chip and not the viewer, rebuilds the frame the program shows, on PAL and
// NTSC, and it must be the view's picture pixel for pixel, the sprites
// re-used down the screen included; and the handlers' own cycles, counted
// on the model without the VIC's, must be the plan's.
#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "core/bitmapspr/koala_sprites_solution.h"
#include "core/bitmapspr/sprite_viewer.h"
#include "core/convert/colour/palette.h"
#include "core/prg/emulator.h"
#include "core/prg/vic_probe.h"

namespace zentaril {
namespace {

// A picture of random cells (two colours a hires cell, three and the
// background a Koala cell, in wide pixels) with every sprite's box painted
// in its own colours at random.
Picture painted(std::span<const PlacedSprite> sprites, bool hires, uint32_t seed) {
    std::mt19937 rng(seed);
    Picture p = Picture::filled(320, 200, 0);
    for (size_t cy = 0; cy < 25; ++cy)
        for (size_t cx = 0; cx < 40; ++cx) {
            const uint8_t a = uint8_t(rng() % 16), b = uint8_t(rng() % 16), c = uint8_t(rng() % 16);
            for (size_t y = 0; y < 8; ++y)
                for (size_t x = 0; x < 8; x += 2) {
                    const uint32_t pick = rng() % (hires ? 2 : 4);
                    const uint8_t left = pick == 0 ? a : pick == 1 ? b : pick == 2 ? c : 0;
                    const uint8_t right = hires ? ((rng() & 1) ? a : b) : left;
                    p.pixels[(8 * cy + y) * 320 + 8 * cx + x] = left;
                    p.pixels[(8 * cy + y) * 320 + 8 * cx + x + 1] = right;
                }
        }
    for (const PlacedSprite& s : sprites)
        for (int32_t y = s.y; y < s.y + 21; ++y)
            for (int32_t x = s.x; x < s.x + 24; x += 2) {
                const uint32_t pick = rng() % 4;
                const uint8_t colour = s.multicolor ? (pick == 0 ? 1 : pick == 1 ? 2 : s.own) : s.own;
                if (pick == 3 && s.multicolor) continue;
                p.pixels[size_t(y) * 320 + size_t(x)] = colour;
                p.pixels[size_t(y) * 320 + size_t(x) + 1] = colour;
            }
    return p;
}

KoalaSpritesSolution painted_solution_of(std::vector<PlacedSprite> sprites, bool hires, uint32_t seed) {
    KoalaSpritesResult r;
    r.plan = plan_multiplex(sprites);
    r.picture = painted(sprites, hires, seed);
    r.sprites = std::move(sprites);
    r.palette_lab = palette_to_lab(colodore_palette());
    r.multicolor = !hires;
    r.hires = hires;
    r.d025 = 1;
    r.d026 = 2;
    return KoalaSpritesSolution(std::move(r));
}

// Eight columns of eight sprites 25 lines apart, a column a line lower in
// turn: 64 sprites, each hardware sprite re-used seven times.
std::vector<PlacedSprite> full_list() {
    std::vector<PlacedSprite> out;
    for (int32_t r = 0; r < 8; ++r)
        for (int32_t c = 0; c < 8; ++c)
            out.push_back({36 * c + 4, 25 * r + c % 4, c % 2 == 0, uint8_t(3 + c), std::nullopt});
    return out;
}

// Eight sprites on one line (each `stagger` lines below the one before),
// then eight more as soon as the plan can move the hardware sprites on,
// `gap` lines apart, from line `top` down: the 8-a-line limit.
std::vector<PlacedSprite> eight_a_line(int32_t top, int32_t gap, int32_t stagger) {
    std::vector<PlacedSprite> out;
    for (int32_t band = 0; top + band * gap + 7 * stagger <= 179; ++band)
        for (int32_t c = 0; c < 8; ++c)
            out.push_back({36 * c + 2 * band, top + band * gap + stagger * c, (c + band) % 3 != 0,
                           uint8_t(3 + (c + band) % 13), std::nullopt});
    return out;
}

void expect_probe_shows_the_view(const KoalaSpritesSolution& s) {
    ASSERT_TRUE(s.result().plan.ok) << s.result().plan.message;
    const auto program = s.viewer_program(s.picture().pixels);
    ASSERT_TRUE(program) << program.error();
    const ModeView view = s.view(s.picture());
    // The sprites show: the picture isn't the bitmap alone.
    const Picture layer = bitmap_layer_only(s, s.picture());
    EXPECT_GT(std::inner_product(layer.pixels.begin(), layer.pixels.end(), view.picture.pixels.begin(), size_t(0),
                                 std::plus<>(), [](uint8_t a, uint8_t b) { return size_t(a != b); }),
              500u);
    for (const bool ntsc : {false, true}) {
        const auto frame = testing::probe_frame(program->prg(), ntsc, 3);
        ASSERT_TRUE(frame) << frame.error();
        size_t wrong = 0, first = 0;
        for (size_t i = 0; i < 64000; ++i)
            if (frame->pixels[i] != view.picture.pixels[i] && wrong++ == 0) first = i;
        EXPECT_EQ(wrong, 0u) << (ntsc ? "NTSC" : "PAL") << ": first at (" << first % 320 << ", " << first / 320
                             << "): probe " << int(frame->pixels[first]) << ", view " << int(view.picture.pixels[first]);
    }
}

TEST(SpriteViewerModel, AFullPictureShowsAsItsView) {
    for (const bool hires : {false, true}) {
        SCOPED_TRACE(hires ? "hiresspr" : "koalaspr");
        expect_probe_shows_the_view(painted_solution_of(full_list(), hires, 7));
    }
}

TEST(SpriteViewerModel, EightALineShowsAsItsView) {
    // From the top line, where the frame start turns the first eight on
    // early, and lower down; the hires variant's sprites behind the bitmap.
    for (const auto& [top, gap, stagger, hires] :
         {std::tuple{10, 25, 1, false}, std::tuple{0, 27, 0, false}, std::tuple{3, 26, 2, true}}) {
        SCOPED_TRACE(::testing::Message() << top << ", " << gap << ", " << stagger);
        const std::vector<PlacedSprite> sprites = eight_a_line(top, gap, stagger);
        const MultiplexPlan plan = plan_multiplex(sprites);
        ASSERT_TRUE(plan.ok) << plan.message;
        EXPECT_EQ(plan.most, 8u);
        EXPECT_EQ(early_sprites(plan.handlers).any, top < 6);
        expect_probe_shows_the_view(painted_solution_of(sprites, hires, uint32_t(top + gap)));
    }
}

// The cycles of the viewer's handlers in one frame, on a model without the
// VIC's cycles (the display and the sprites kept off by patching the code's
// $D011 value and its stores to $D015 into RAM): the interrupt's entry and
// each instruction of the handlers, a wait counted as at most one pass of
// 13 cycles as the plan counts it.
uint64_t viewer_handler_cycles(const Program& program, bool ntsc) {
    const auto& code = std::get<Block::Code>(program.blocks()[1].kind);
    const Assembler& a = code.assembler;
    const auto at = [&](const std::string& label) { return uint64_t(*a.eval(Operand::label(label))); };
    const uint64_t first = at("h0");
    const uint64_t end = uint64_t(a.origin()) + a.code().size();
    std::vector<std::pair<uint64_t, uint64_t>> waits;
    for (const AsmItem& item : a.items())
        if (const auto* l = std::get_if<LabelDef>(&item); l && l->name.find("_p") != std::string::npos)
            waits.emplace_back(at(l->name), at(l->name) + 7);
    Emulator e(ntsc);
    EXPECT_TRUE(e.load_prg(program.prg()));
    auto ram = e.ram();
    for (uint64_t p = a.origin(); p + 4 < end; ++p) {
        if (ram[p] == 0xA9 && ram[p + 1] == 0x3B && ram[p + 2] == 0x8D && ram[p + 3] == 0x11 && ram[p + 4] == 0xD0)
            ram[p + 1] = 0x0B;
        if (ram[p] == 0x8D && ram[p + 1] == 0x15 && ram[p + 2] == 0xD0) ram[p + 2] = 0xC0;
    }
    const uint64_t frame = e.standard().frame_cycles();
    while (e.now() < 3 * frame) EXPECT_TRUE(e.step());
    uint64_t total = 0;
    std::vector<uint64_t> waited(waits.size(), 0);
    const auto inside = [&](uint64_t pc) { return pc >= first && pc < end; };
    while (e.now() < 4 * frame) {
        const uint16_t pc = e.registers().pc;
        const uint64_t before = e.cpu_cycles();
        EXPECT_TRUE(e.step());
        const uint64_t spent = e.cpu_cycles() - before;
        const bool entered = !inside(pc) && inside(e.registers().pc);
        if (!entered && !inside(pc)) continue;
        const auto w = std::find_if(waits.begin(), waits.end(), [&](const auto& r) { return pc >= r.first && pc < r.second; });
        if (w == waits.end() || entered) {
            total += spent;
            continue;
        }
        uint64_t& used = waited[size_t(w - waits.begin())];
        total += std::min<uint64_t>(spent, 13 - std::min<uint64_t>(used, 13));
        used += spent;
    }
    return total;
}

TEST(SpriteViewerModel, TheHandlersTakeThePlansCycles) {
    for (const std::vector<PlacedSprite>& sprites : {full_list(), eight_a_line(10, 25, 1), eight_a_line(0, 27, 0)}) {
        const KoalaSpritesSolution s = painted_solution_of(sprites, false, 1);
        const MultiplexPlan& plan = s.result().plan;
        ASSERT_TRUE(plan.ok) << plan.message;
        SCOPED_TRACE(plan.handlers.size());
        const auto program = s.viewer_program(s.picture().pixels);
        ASSERT_TRUE(program) << program.error();
        // The plan counts 14 cycles to enter a handler, the model 10 (the
        // interrupt and pha; the idle jmp's latency is the main loop's), 6
        // a store where a write that shares its load takes 4, and a wait's
        // pass 8 to 13.
        int64_t shared = 0, waits = 0;
        for (const RasterHandler& h : plan.handlers)
            for (size_t k = 0; k < h.steps.size(); ++k) {
                waits += h.steps[k].kind == RasterStep::wait;
                shared += k > 0 && h.steps[k].kind == RasterStep::store && h.steps[k - 1].kind == RasterStep::store &&
                          h.steps[k].value == h.steps[k - 1].value;
            }
        const int64_t most = plan.cycles - 4 * int64_t(plan.handlers.size()) - 2 * shared;
        const bool early = early_sprites(plan.handlers).any;
        for (const bool ntsc : {false, true}) {
            // On PAL the wake adds a handler of one write: 10 + 6 + 34.
            const int64_t wake = early && !ntsc ? 50 : 0;
            const int64_t measured = int64_t(viewer_handler_cycles(*program, ntsc));
            EXPECT_LE(measured, most + wake) << (ntsc ? "NTSC" : "PAL");
            EXPECT_GE(measured, most + wake - 5 * waits) << (ntsc ? "NTSC" : "PAL");
        }
    }
}

}  // namespace
}  // namespace zentaril
