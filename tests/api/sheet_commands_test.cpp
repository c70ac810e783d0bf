#include "api/sheet_commands.h"

#include <gtest/gtest.h>

#include "api/app.h"
#include "app_calls.h"

namespace zentaril_api {
namespace {

using calls::failure;
using calls::ok;

TEST(SheetRolesCommand, OneLookupASpriteColumn) {
    App app;
    (void)ok(app, "set_settings", {{"settings", {{"format", "hires"}}}});
    EXPECT_EQ(failure(app, "sheet_roles", Json::object()), "not a sprite sheet");

    // Without a source the sheet is empty and keeps the settings' roles.
    Json settings = {{"format", "sprites"}, {"w", 96}, {"h", 21},
                     {"sprites", {{"colors", {4, 0, 2, 1}}, {"owns", {2, 5}}}}};
    (void)ok(app, "set_settings", {{"settings", settings}});
    const Reply wide = ok(app, "sheet_roles", Json::object());
    EXPECT_EQ(wide.json["colors"], Json::array({4, 0, 2, 1}));
    EXPECT_EQ(wide.json["owns"], Json::array({2, 5, 2, 2, 2, 2, 2, 2}));
    ASSERT_EQ(wide.json["luts"].size(), 8u);
    EXPECT_EQ(wide.json["luts"][0][5], 2);  // column 1's own colour shows as column 0's
    EXPECT_EQ(wide.json["luts"][1][2], 5);

    settings["w"] = 12;
    (void)ok(app, "set_settings", {{"settings", settings}});
    EXPECT_EQ(ok(app, "sheet_roles", Json::object()).json["luts"].size(), 1u);
}

}  // namespace
}  // namespace zentaril_api
