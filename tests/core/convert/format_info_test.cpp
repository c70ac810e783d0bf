#include "core/convert/colour/format_info.h"

#include <gtest/gtest.h>

#include <vector>

#include <nlohmann/json.hpp>

namespace zentaril {
namespace {

TEST(FormatInfo, DescribesEveryFormatInOrder) {
    ASSERT_EQ(format_catalogue().size(), format_count);
    for (size_t i = 0; i < format_count; ++i) {
        const FormatInfo& info = format_catalogue()[i];
        EXPECT_EQ(static_cast<size_t>(info.id), i);
        EXPECT_EQ(&format_info(info.id), &info);
        EXPECT_FALSE(info.name.empty());
        EXPECT_FALSE(info.summary.empty());
        // Exactly the turbo formats are raced, and only they have clocks.
        const bool turbo = i >= 13 && i <= 17;
        EXPECT_EQ(info.raced, turbo) << i;
        EXPECT_EQ(!info.clocks.empty(), turbo) << i;
    }
}

TEST(FormatInfo, KeepsTheRowsWhereSisterFormatsDiffer) {
    EXPECT_EQ(format_info(Format::ecmchars).name, "ECM characters");
    const FormatInfo& c80 = format_info(Format::chunky80);
    EXPECT_EQ(c80.w, 80u);
    EXPECT_EQ(c80.h, 50u);
    EXPECT_EQ(c80.px_w, 4u);
    EXPECT_EQ(c80.px_h, 4u);
    const FormatInfo& ks = format_info(Format::koalaspr);
    EXPECT_EQ(ks.w, 320u);
    EXPECT_EQ(ks.px_w, 1u);
    EXPECT_EQ(format_info(Format::hiresfli).cells.kind, CellRule::Kind::free);
    EXPECT_EQ(format_info(Format::hiresfli).cells.ch, 2u);
    EXPECT_EQ(format_info(Format::koalafli).cells.kind, CellRule::Kind::special);
    EXPECT_EQ(format_info(Format::afli).band, 24u);
    EXPECT_EQ(format_info(Format::fli).band, 12u);
    const FormatInfo& koala = format_info(Format::koala);
    EXPECT_EQ(koala.cells.kind, CellRule::Kind::background);
    EXPECT_EQ(koala.cells.colors, 3u);
    EXPECT_EQ(format_group_id(format_info(Format::koalascpu).group), "supercpu");
    EXPECT_EQ(cell_rule_id(format_info(Format::mixed).cells.kind), "none");
    const FormatInfo& sheet = format_info(Format::sprites);
    EXPECT_EQ(format_size_id(sheet.size.kind), "free");
    EXPECT_EQ(sheet.size.max_h, 189u);
    EXPECT_EQ(sheet.size.step_w, 12u);
    EXPECT_EQ(format_info(Format::hires).summary,
              "320 × 200, two colors in each 8 × 8 cell. Any C64.");
    EXPECT_EQ(format_info(Format::chunky160).name, "Chunky 160 × 200");
}

TEST(FormatInfo, ListsTheTurboClocks) {
    using V = std::vector<uint32_t>;
    const auto clocks = [](Format f) {
        const auto c = format_info(f).clocks;
        return V(c.begin(), c.end());
    };
    EXPECT_EQ(clocks(Format::hires16), (V{64}));
    EXPECT_EQ(clocks(Format::mixed), (V{64, 48}));
    EXPECT_EQ(clocks(Format::chunky160), (V{64, 48}));
    EXPECT_EQ(clocks(Format::chunky80), (V{64, 48}));
    EXPECT_EQ(clocks(Format::hires240), (V{48}));
    EXPECT_EQ(clocks(Format::koala), V{});
}

TEST(PictureTopLine, PlacesPicturesOnTheScreen) {
    struct Case { const char* name; Format f; size_t w, h; size_t top; int32_t left; };
    const Case cases[] = {
        {"koala", Format::koala, 160, 200, 51, 0},
        {"afli band", Format::afli, 296, 200, 51, 24},
        {"fli band", Format::fli, 148, 200, 51, 24},
        {"chars full", Format::hireschars, 320, 200, 51, 0},
        {"logo of 8 rows", Format::ecm, 320, 64, 115, 0},
        {"narrow logo", Format::ecm, 160, 64, 115, 80},
        {"mc chars", Format::mcchars, 80, 200, 51, 80},
        {"sheet at its tallest", Format::sprites, 96, 189, 57, 64},
        {"sheet of 2 rows", Format::sprites, 96, 42, 51 + 79, 64},
        {"narrow sheet", Format::sprites, 24, 21, 51 + 89, 136},
        {"hires16 border to border", Format::hires16, 384, 200, 51, -32},
        {"hires16 short", Format::hires16, 320, 100, 101, 0},
        {"mixed narrow", Format::mixed, 256, 200, 51, 32},
        {"hires240 352", Format::hires240, 352, 200, 51, -16},
        {"hires240 margin to four", Format::hires240, 340, 200, 51, -12},
        {"chunky80", Format::chunky80, 80, 50, 51, 0},
        {"chunky160", Format::chunky160, 160, 200, 51, 0},
        {"scpu", Format::koalascpu, 160, 200, 51, 1},
        {"chars larger than the screen", Format::hireschars, 400, 240, 51, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(picture_top_line(c.f, c.w, c.h), (ScreenPlace{c.top, c.left}));
    }
}

}  // namespace
}  // namespace zentaril

namespace zentaril {
namespace {

TEST(FormatCatalogueEntry, WritesTheDescriptorForThePage) {
    const nlohmann::json koala = format_catalogue_entry(format_info(Format::koala));
    const nlohmann::json want = nlohmann::json::parse(R"js({
        "id": "koala", "name": "Multicolor bitmap (Koala)", "group": "standard",
        "w": 160, "h": 200, "px": [2, 1], "size": {"kind": "fixed"},
        "cells": {"kind": "background", "cw": 4, "ch": 8, "colors": 3},
        "raced": false, "clocks": [], "band": 0,
        "summary": "160 × 200 wide pixels: one background color for the whole picture and three more in each 4 × 8 cell. Any C64."
    })js");
    EXPECT_EQ(koala, want);
    const nlohmann::json mixed = format_catalogue_entry(format_info(Format::mixed));
    const auto size = nlohmann::json::parse(
        R"({"kind": "free", "max_w": 384, "max_h": 200, "step_w": 64, "step_h": 1})");
    EXPECT_EQ(mixed["size"], size);
    const auto none = nlohmann::json::parse(R"({"kind": "none"})");
    EXPECT_EQ(mixed["cells"], none);
    EXPECT_EQ(mixed["clocks"], nlohmann::json::parse("[64, 48]"));
    EXPECT_EQ(mixed["group"], "ultimate");
    EXPECT_EQ(mixed["raced"], true);
}

}  // namespace
}  // namespace zentaril
