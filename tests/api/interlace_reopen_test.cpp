// Interlace pictures opened from their own exports, as the user opens them:
// the paint program's file and the PNG come back as the same picture, and
// saved again they are the same bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "api/app.h"
#include "core/interlace/interlace_data.h"
#include "core/interlace/interlace_fixture.h"
#include "peer_tools.h"

namespace zentaril_api {
namespace {

const std::filesystem::path photo = "/usr/local/share/zentaril/photos/chelsea.png";

struct Kind {
    const char* format;
    const char* ext;
    zentaril::InterlaceKind kind;
};
constexpr Kind kinds[] = {{"drazlace", "drl", zentaril::InterlaceKind::drazlace},
                          {"mci", "mci", zentaril::InterlaceKind::mci}};

std::vector<uint8_t> export_bytes(App& app, const char* target) {
    CommandResult reply = app.call("export", Json{{"target", target}}, {});
    EXPECT_TRUE(reply) << target << ": " << (reply ? "" : reply.error());
    return reply ? reply->bytes : std::vector<uint8_t>{};
}

void open_bytes(App& app, const std::string& name, const std::vector<uint8_t>& bytes) {
    CommandResult reply = app.call("open_file_bytes", Json{{"name", name}}, bytes);
    ASSERT_TRUE(reply) << name << ": " << reply.error();
}

// A photograph's file and PNG, opened and saved as the file again: the
// same bytes, both frames, screens, colour RAM and background.
TEST(InterlaceReopen, TheFileAndThePngSaveTheSameFileAgain) {
    if (!std::filesystem::exists(photo)) GTEST_SKIP() << "no " << photo;
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.format);
        App app;
        ASSERT_TRUE(app.call("open_file", Json{{"path", photo.string()}}, {}));
        ASSERT_TRUE(app.call("set_settings", Json{{"settings", {{"format", k.format}}}}, {}));
        const std::vector<uint8_t> file = export_bytes(app, k.format);
        const std::vector<uint8_t> png = export_bytes(app, "png");
        ASSERT_FALSE(file.empty());
        ASSERT_FALSE(png.empty());

        App from_file;
        open_bytes(from_file, std::string("picture.") + k.ext, file);
        EXPECT_TRUE(export_bytes(from_file, k.format) == file) << "the file saved again differs";

        App from_png;
        open_bytes(from_png, "picture.c64.png", png);
        EXPECT_TRUE(export_bytes(from_png, k.format) == file) << "the PNG saved as the file differs";
    }
}

// A file whose cells keep their colours in another order than Zentaril
// writes them, with colours no pixel uses, opens as its picture: saved
// again it shows the same two frames over the same background.
TEST(InterlaceReopen, AnyFileOpensAsItsFrames) {
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.format);
        const zentaril::InterlaceData d = zentaril::testing::random_interlace_data(k.kind, 23);
        App app;
        open_bytes(app, std::string("random.") + k.ext, zentaril::write_interlace_file(d));
        const std::vector<uint8_t> again = export_bytes(app, k.format);
        auto back = zentaril::read_interlace_file(k.kind, again);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->background, d.background);
        for (size_t f = 0; f < 2; ++f)
            EXPECT_TRUE(zentaril::interlace_frame_pixels(*back, f) == zentaril::interlace_frame_pixels(d, f))
                << "frame " << f;
    }
}

}  // namespace
}  // namespace zentaril_api
