// Multiplex plans against a checker written apart from the planner: random
// sprite lists and the plans made for them go to a Python script that
// checks, on the 6569's published sprite and badline timing, that every
// sprite's registers are set before its Y compare and left alone while it
// shows, that no hardware sprite shows two sprites less than 23 lines apart
// and that no line carries more than 8.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "core/bitmapspr/multiplex_plan.h"
#include "peer_tools.h"
#include "python_peer.h"
#include "sprite_fixtures.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;

nlohmann::json case_json(const std::vector<PlacedSprite>& sprites, const MultiplexPlan& plan) {
    nlohmann::json list = nlohmann::json::array();
    for (const PlacedSprite& s : sprites) list.push_back({s.x, s.y, s.multicolor, s.own});
    nlohmann::json handlers = nlohmann::json::array();
    for (const RasterHandler& h : plan.handlers) {
        nlohmann::json steps = nlohmann::json::array();
        for (const RasterStep& st : h.steps) steps.push_back({st.kind, st.value, st.address});
        handlers.push_back({h.line, h.next, steps});
    }
    return {{"sprites", list},
            {"plan",
             {{"ok", plan.ok}, {"message", plan.message}, {"hardware", plan.hardware},
              {"most", plan.most}, {"handlers", handlers}}}};
}

PlacedSprite random_sprite(std::mt19937& rng) {
    return {int32_t(std::uniform_int_distribution<int>(0, 148)(rng)) * 2,
            std::uniform_int_distribution<int32_t>(0, 179)(rng),
            std::bernoulli_distribution(0.5)(rng), uint8_t(std::uniform_int_distribution<int>(0, 15)(rng)),
            std::nullopt};
}

TEST(MultiplexPeer, RandomListsPassTheIndependentChecker) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    std::mt19937 rng(4141);
    nlohmann::json cases = nlohmann::json::array();
    size_t worked = 0, reused = 0;
    for (int n = 0; n < 300; ++n) {
        std::vector<PlacedSprite> sprites;
        if (n % 2 == 0) {
            // Any list: many are refused.
            const int count = std::uniform_int_distribution<int>(1, 40)(rng);
            for (int i = 0; i < count; ++i) sprites.push_back(random_sprite(rng));
        } else {
            // Built as the placement builds its lists: a sprite stays only
            // when the plan still works, so these run close to the limits.
            for (int tries = 0; tries < 200 && sprites.size() < 64; ++tries) {
                sprites.push_back(random_sprite(rng));
                if (!plan_multiplex(sprites).ok) sprites.pop_back();
            }
        }
        const MultiplexPlan plan = plan_multiplex(sprites);
        worked += plan.ok;
        reused += plan.ok && plan.handlers.size() > 2;
        cases.push_back(case_json(sprites, plan));
    }
    EXPECT_GE(worked, 150u);
    EXPECT_GE(reused, 100u);
    TempDir dir;
    const auto file = dir / "plans.json";
    std::ofstream(file) << cases.dump();
    const auto log = dir / "log.txt";
    const int status = run_python_status({(peers / "plan_check.py").string(), file.string()}, log);
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << text;

    // The checker can fail: the same plans with a re-use handler moved a few
    // lines up (into its previous sprite's last lines), with a Y value off
    // by one, or with the ring broken.
    const auto sabotaged = [&](auto&& change, std::string_view finding) {
        nlohmann::json bad = nlohmann::json::array();
        for (const auto& c : cases)
            if (c["plan"]["ok"] && c["plan"]["handlers"].size() > 2) {
                bad.push_back(c);
                change(bad.back()["plan"]["handlers"]);
            }
        std::ofstream(file) << bad.dump();
        EXPECT_NE(run_python_status({(peers / "plan_check.py").string(), file.string()}, log), 0);
        std::ifstream again(log);
        const std::string said((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
        EXPECT_NE(said.find(finding), std::string::npos) << said;
    };
    sabotaged([](nlohmann::json& h) { h[1][0] = int(h[1][0]) - 6; }, "while it shows");
    sabotaged([](nlohmann::json& h) { h[1][2][0][1] = int(h[1][2][0][1]) + 1; }, "at its compare");
    sabotaged([](nlohmann::json& h) { h[1][1] = 1; }, "not one ring");
}

}  // namespace
}  // namespace zentaril
