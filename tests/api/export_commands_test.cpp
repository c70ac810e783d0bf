#include "api/export_commands.h"

#include <gtest/gtest.h>

namespace zentaril_api {
namespace {

TEST(ExportTargetsCommand, ListsTheBlankKoalaPicturesTargets) {
    App app;
    auto reply = export_targets_command(app);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    const Json& targets = reply->json.at("targets");
    ASSERT_TRUE(targets.is_array());
    std::vector<std::string> ids;
    for (const Json& t : targets) ids.push_back(t.at("id").get<std::string>());
    EXPECT_EQ(ids, (std::vector<std::string>{"koala", "ocp", "ipt", "bin", "asm", "png",
                                             "png-screen", "prg", "viewer-asm"}));
    EXPECT_EQ(targets[0].at("kind"), "standardfile");
    EXPECT_EQ(targets[0].at("ext"), "koa");
    EXPECT_EQ(targets[0].at("name"), "Koala Painter");
    EXPECT_TRUE(reply->bytes.empty());
    // The lock was let go with the reply.
    EXPECT_FALSE(app.lock_document()->edits.has_edit());
}

TEST(ExportTargetsCommand, TheHandEditsAreLaidOverTheConversion) {
    App app;
    {
        auto document = app.lock_document();
        document->settings.format = zentaril::Format::hires;
        document->settings.w = 320;
        document->settings.h = 200;
        document->edits = zentaril::EditLayer::blank(320, 200);
        document->edits.bytes[0] = 3;
        document->conversion.reset();
    }
    auto reply = export_targets_command(app);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->json.at("targets")[0].at("id"), "art");
}

}  // namespace
}  // namespace zentaril_api
