// The commands that open pictures and change the source, on real files
// written at test time by Pillow and ImageMagick.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <future>
#include <string>

#include <fmt/format.h>
#include <tbb/global_control.h>

#include "api/app.h"
#include "api/open_picture.h"
#include "core/convert/colour/palette.h"
#include "core/export/png_export.h"
#include "core/pack/packer.h"
#include "core/picture/picture_file.h"
#include "core/preset/presets_file.h"
#include "data_home.h"
#include "peer_tools.h"
#include "python_peer.h"
#include "document_access.h"

namespace zentaril_api {
namespace {

using zentaril::testing::TempDir;

const std::string unreadable_tail =
    " isn't a picture Zentaril can read (PNG, JPEG, GIF, BMP, WebP, TIFF, TGA, or a C64 picture "
    "file).";
const std::string shape_note =
    "The picture's shape differs from the format's: it is fitted inside the frame (Crop to fill, "
    "in the Frame tool's bar, fills it instead).";
const std::string reshaped_note =
    "The new source has another shape: its free placement kept its center and height, and its "
    "width follows the new shape.";

class OpenCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (access("/usr/bin/python3", X_OK) != 0) return;
        dir_ = new TempDir;
        written_ = zentaril::testing::run_python(
                       {std::string(ZENTARIL_SOURCE_DIR) + "/tests/api/peers/write_open_pictures.py",
                        dir_->path.string()})
                       .status == 0;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
        ASSERT_TRUE(written_) << "write_open_pictures.py failed";
    }
    static std::string file(const std::string& name) { return (dir_->path / name).string(); }

    Reply ok(std::string_view name, const Json& args = nullptr, std::span<const uint8_t> body = {}) {
        CommandResult result = app.call(name, args, body);
        EXPECT_TRUE(result) << name << ": " << (result ? "" : result.error());
        return result ? std::move(*result) : Reply{};
    }
    std::string error(std::string_view name, const Json& args, std::span<const uint8_t> body = {}) {
        CommandResult result = app.call(name, args, body);
        return result ? std::string("(ok)") : result.error();
    }
    Reply open(const std::string& name, bool keep = false) {
        return ok("open_file", Json{{"path", file(name)}, {"keep", keep}});
    }
    void new_document(const char* format) { ok("new", Json{{"format", format}}); }

    // Made before the application, which reads its data folder.
    zentaril::testing::DataHome home;
    App app;
    static inline TempDir* dir_ = nullptr;
    static inline bool written_ = false;
};

TEST_F(OpenCommands, NotesWhatTheOpenerDecided) {
    struct Case {
        const char* format;
        const char* file;
        std::string note;
        const char* mode;
        const char* filter;
        uint64_t w, h;
    };
    const Case cases[] = {
        // 640 x 480 against 320 x 200 on screen: within a shape ratio of 1.25.
        {"koala", "photo.jpg", "Opened photo.jpg (640 × 480).", "fill", "lanczos", 160, 200},
        {"koala", "portrait.png", "Opened portrait.png (500 × 1000). " + shape_note, "fit",
         "lanczos", 160, 200},
        {"koala", "sprite.gif",
         "Opened sprite.gif (16 × 16). Looks like pixel art: framed to fit, scaled by majority, no "
         "dither.",
         "fit", "majority", 160, 200},
        {"hireschars", "logo.png",
         "Opened logo.png (100 × 50). Sized from the picture: 104 × 56, one source pixel per pixel.",
         "fit", "lanczos", 104, 56},
        {"sprites", "ship.png",
         "Opened ship.png (48 × 42). Sized from the picture: 24 × 42, each wide pixel two source "
         "pixels across.",
         "fit", "lanczos", 24, 42},
        // 50 cells of four wide pixels are too many: the shape decides.
        {"mcchars", "banner.png", "Opened banner.png (400 × 100). " + shape_note, "fit",
         "lanczos", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        new_document(c.format);
        const Reply reply = open(c.file);
        EXPECT_EQ(reply.json["note"], c.note);
        EXPECT_EQ(reply.json["to_frame"], true);
        EXPECT_FALSE(reply.json.contains("opened_as"));
        const Json& settings = reply.json["settings"];
        EXPECT_EQ(settings["format"], c.format);
        EXPECT_EQ(settings["frame"]["mode"], c.mode);
        EXPECT_EQ(settings["frame"]["filter"], c.filter);
        if (c.w) {
            EXPECT_EQ(settings["w"], c.w);
            EXPECT_EQ(settings["h"], c.h);
        }
        EXPECT_EQ(reply.json["source"]["path"], file(c.file));
        EXPECT_EQ(reply.json["history"], Json::array());
        EXPECT_EQ(reply.json["dirty"], false);
        EXPECT_TRUE(reply.bytes.empty());
        const auto document = app.lock_document();
        EXPECT_EQ(document->edits().bytes.size(), document->settings().w * document->settings().h);
        EXPECT_FALSE(document->edits().has_edit());
    }
}

TEST_F(OpenCommands, PastedBytesOpenUnderTheirName) {
    const std::vector<uint8_t> bytes = zentaril::testing::read_bytes(file("sprite.gif"));
    Reply reply = ok("open_file_bytes", nullptr, bytes);
    EXPECT_EQ(reply.json["note"].get<std::string>().rfind("Opened pasted (16 × 16).", 0), 0u);
    EXPECT_TRUE(reply.json["source"]["path"].is_null());
    reply = ok("open_file_bytes", Json{{"name", "clip.gif"}}, bytes);
    EXPECT_EQ(reply.json["source"]["name"], "clip.gif");
}

// The size the opener chose for one picture does not stick to the next one,
// while a size the user chose since does.
TEST_F(OpenCommands, CarriesOverOnlyWhatTheUserChose) {
    new_document("hireschars");
    const uint64_t default_w = app.lock_document()->settings().w;
    open("logo.png");
    EXPECT_EQ(app.lock_document()->settings().w, 104u);
    ASSERT_TRUE(app.lock_last_picture()->has_value());
    Reply next = open("photo.jpg");
    EXPECT_EQ(next.json["settings"]["w"], default_w);
    EXPECT_FALSE(app.lock_last_picture()->has_value());  // the opener changed nothing carried

    open("logo.png");
    {
        auto document = app.lock_document();
        Raw::settings(*document).w = 160;  // as the user would set it
        Raw::settings(*document).h = 96;
    }
    next = open("photo.jpg");
    EXPECT_EQ(next.json["settings"]["w"], 160);
    EXPECT_EQ(next.json["settings"]["h"], 96);
}

TEST_F(OpenCommands, ListsTheSettingsKeptFromTheLastPicture) {
    {
        auto document = app.lock_document();
        Raw::settings(*document).frame.aspect = zentaril::Aspect::pal;
    }
    Reply reply = open("photo.jpg");
    EXPECT_EQ(reply.json["note"],
              "Opened photo.jpg (640 × 480). Kept from the last picture: its pixel aspect (PAL).");
    {
        auto document = app.lock_document();
        Raw::settings(*document).tone.contrast = 1.5f;
        Raw::settings(*document).cells.bg = 6;
        Raw::settings(*document).frame.place = std::array<double, 4>{0.1, 0.1, 0.9, 0.9};
    }
    reply = open("photo.jpg");
    EXPECT_EQ(reply.json["note"],
              "Opened photo.jpg (640 × 480). Kept from the last picture: its adjustments, its "
              "background (6 blue) and its pixel aspect (PAL).");
    EXPECT_TRUE(reply.json["settings"]["frame"]["place"].is_null());  // framing starts afresh
}

TEST_F(OpenCommands, StartsFromThePresetForNewPictures) {
    // Written to presets.json as another window would save it: opening
    // reads the file again when it changed.
    const auto use_preset = [&](zentaril::Preset preset) {
        Presets presets;
        presets.for_new = "  " + preset.name + " ";
        for (char& c : *presets.for_new) c = char(std::toupper(static_cast<unsigned char>(c)));
        presets.presets.push_back(std::move(preset));
        ASSERT_TRUE(zentaril::write_presets_file(presets, home.presets()));
    };
    {
        auto document = app.lock_document();
        Raw::settings(*document).frame.aspect = zentaril::Aspect::pal;
    }
    use_preset({"Soft", {zentaril::PresetGroup::dither}, Json{{"dither", {{"method", "none"}}}}});
    Reply reply = open("photo.jpg");
    EXPECT_EQ(reply.json["note"],
              "Opened photo.jpg (640 × 480). Started from the preset Soft. Kept from the last "
              "picture: its pixel aspect (PAL).");
    EXPECT_EQ(reply.json["settings"]["dither"]["method"], "none");

    // A preset's framing wins over the fitting's.
    use_preset({"Blocks", {zentaril::PresetGroup::framing},
                Json{{"frame", {{"filter", "majority"}, {"mode", "fill"}}}}});
    reply = open("portrait.png");
    EXPECT_EQ(reply.json["note"],
              "Opened portrait.png (500 × 1000). Started from the preset Blocks, over the framing "
              "this picture would get (the picture's shape differs from the format's: it is "
              "fitted inside the frame (Crop to fill, in the Frame tool's bar, fills it instead)).");
    EXPECT_EQ(reply.json["settings"]["frame"]["filter"], "majority");
    EXPECT_EQ(reply.json["settings"]["frame"]["mode"], "fill");

    // When the preset agrees with the fitting, the fitting's note stays.
    use_preset({"Fitted", {zentaril::PresetGroup::framing}, Json{{"frame", {{"mode", "fit"}}}}});
    reply = open("portrait.png");
    EXPECT_EQ(reply.json["note"],
              "Opened portrait.png (500 × 1000). " + shape_note + " Started from the preset Fitted.");

    // A preset that does not fit is no failure: its text is the note.
    use_preset({"Bad", {zentaril::PresetGroup::format}, Json{{"w", "wide"}}});
    reply = open("photo.jpg");
    const std::string note = reply.json["note"];
    EXPECT_EQ(note.rfind("Opened photo.jpg (640 × 480). the preset Bad doesn't fit these settings: "
                         "invalid type: string \"wide\"",
                         0),
              0u)
        << note;
}

TEST_F(OpenCommands, KeepReplacesOnlyTheSourceAsOneStep) {
    open("wide.png");
    {
        auto document = app.lock_document();
        Raw::edits(*document).bytes[5] = 3;
    }
    Reply reply = open("photo.PNG", true);  // the same shape: 400 x 300
    EXPECT_EQ(reply.json["note"], "Replaced the source with photo.PNG (400 × 300).");
    EXPECT_EQ(reply.json["to_frame"], true);
    EXPECT_EQ(reply.json["edits"], 1);
    EXPECT_EQ(reply.json["history"], Json::array({Json{{"done", true}, {"label", "Replace source"}}}));

    {
        auto document = app.lock_document();
        Raw::settings(*document).frame.place = std::array<double, 4>{0, 0, 1, 1};
    }
    reply = open("tall.png", true);
    EXPECT_EQ(reply.json["note"], "Replaced the source with tall.png (300 × 400). " + reshaped_note);
    const Json& place = reply.json["settings"]["frame"]["place"];
    EXPECT_NEAR(place[0].get<double>(), 0.21875, 1e-12);
    EXPECT_NEAR(place[2].get<double>(), 0.78125, 1e-12);

    reply = ok("undo");
    EXPECT_EQ(reply.json["source"]["name"], "photo.PNG");
    reply = ok("undo");
    EXPECT_EQ(reply.json["source"]["name"], "wide.png");
    EXPECT_EQ(reply.json["edits"], 1);
}

// A packed program with a byte of its stream changed, under a program's
// name and under a data file's, is refused as damaged and never read as a
// picture; the whole one is told as a program.
TEST_F(OpenCommands, RefusesADamagedPackedProgram) {
    std::vector<uint8_t> prg{0x01, 0x08};
    for (int i = 0; i < 10001; ++i) prg.push_back(uint8_t(i * 13 % 251 < 120 ? i % 16 : i / 40));
    const auto packed = zentaril::pack_program(prg);
    ASSERT_TRUE(packed) << packed.error();
    const auto info = zentaril::unpack_program(*packed);
    ASSERT_TRUE(info) << info.error();
    std::vector<uint8_t> spoiled = *packed;
    spoiled[spoiled.size() - info->stream_size / 2] ^= 0x5A;
    for (const char* name : {"pic.prg", "pic.bin", "pic.kla"}) {
        SCOPED_TRACE(name);
        const std::string path = file(std::string("spoiled-") + name);
        zentaril::testing::write_bytes(path, spoiled);
        const std::string refused = error("open_file", Json{{"path", path}});
        EXPECT_EQ(refused.rfind(fmt::format("Couldn't open spoiled-{}. This is a C64 program that "
                                            "Zentaril packed, and it is damaged (", name),
                                0),
                  0u)
            << refused;
        EXPECT_NE(refused.find("): export it again from the picture's project."), std::string::npos)
            << refused;
    }
    const std::string whole = file("whole.bin");
    zentaril::testing::write_bytes(whole, *packed);
    EXPECT_EQ(error("open_file", Json{{"path", whole}}).rfind("Couldn't open whole.bin. This is a C64 program: ", 0), 0u);
}

TEST_F(OpenCommands, RefusesWhatItCannotRead) {
    const Json keep{{"path", file("picture.koa")}, {"keep", true}};
    struct Case {
        const char* name;
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {"C64 program", file("game.prg"),
         "Couldn't open game.prg. This is a C64 program: Zentaril opens picture files (Koala, Art "
         "Studio, Doodle..., .bin data, PNG), not programs. For one Zentaril made, open the "
         "picture's project, PNG or data instead."},
        {"PCX", file("logo.pcx"), "logo.pcx" + unreadable_tail},
        {"PNM", file("logo.ppm"), "logo.ppm" + unreadable_tail},
        {"missing", file("gone.png"), "gone.png isn't there any more (moved or deleted?)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error("open_file", Json{{"path", c.path}}), c.error);
    }
    const std::string cut = error("open_file", Json{{"path", file("cut.png")}});
    EXPECT_EQ(cut.rfind("Couldn't read cut.png: ", 0), 0u) << cut;
    EXPECT_EQ(cut.find("couldn't read the picture"), std::string::npos) << cut;
    EXPECT_EQ(error("open_file", keep),
              "picture.koa is a C64 picture file: open it as a picture of its own (File ▸ Open "
              "picture), not as the source of this one.");

    // A new source by open_source, or by its bytes, is refused in the words
    // a picture opened as the new source gets, its file named.
    for (const char* name : {"logo.pcx", "logo.ppm", "gone.png", "cut.png"}) {
        SCOPED_TRACE(name);
        const std::string refused = error("open_file", Json{{"path", file(name)}, {"keep", true}});
        EXPECT_NE(refused.find(name), std::string::npos) << refused;
        EXPECT_EQ(error("open_source", Json{{"path", file(name)}}), refused);
        if (std::string(name) == "gone.png") continue;
        EXPECT_EQ(error("open_source_bytes", Json{{"name", name}}, zentaril::testing::read_bytes(file(name))),
                  refused);
    }
    // Nothing changed on the way.
    EXPECT_TRUE(app.lock_document()->undo_steps().empty());
    EXPECT_FALSE(app.lock_document()->source());
}

TEST_F(OpenCommands, RefusesAPipeAtOnceAndAFileOverTheLimitUnread) {
    TempDir dir;
    const auto fifo = dir / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const char* command : {"open_file", "open_source"}) {
        SCOPED_TRACE(command);
        auto pending = std::async(std::launch::async, [&] {
            return error(command, Json{{"path", fifo.string()}});
        });
        if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            const int writer = ::open(fifo.c_str(), O_WRONLY);
            if (writer >= 0) ::close(writer);
            pending.wait();
            FAIL() << "the open waited for a writer to the pipe";
        }
        const std::string reason =
            "it isn't a file that holds a picture (it is a folder, a device or a pipe)";
        EXPECT_EQ(pending.get(), "Couldn't read pipe.png: " + reason);
    }

    const auto big = dir / "huge.png";
    zentaril::testing::write_bytes(big, {0x89, 'P', 'N', 'G'});
    std::filesystem::resize_file(big, zentaril::picture_file_limit + 1);
    EXPECT_EQ(error("open_file", Json{{"path", big.string()}}),
              "Couldn't read huge.png: it is larger than 512 MiB, more than any picture Zentaril "
              "can read");
    EXPECT_EQ(error("open_file", Json{{"path", "/dev/zero"}}),
              "Couldn't read zero: it isn't a file that holds a picture (it is a folder, a device "
              "or a pipe)");
}

TEST_F(OpenCommands, OpenSourceNotesAnotherShapeOnly) {
    open("wide.png");
    Reply reply = ok("open_source", Json{{"path", file("photo.PNG")}});
    EXPECT_TRUE(reply.json.contains("note"));
    EXPECT_TRUE(reply.json["note"].is_null());
    {
        auto document = app.lock_document();
        Raw::settings(*document).frame.place = std::array<double, 4>{0, 0, 1, 1};
    }
    reply = ok("open_source", Json{{"path", file("tall.png")}});
    EXPECT_EQ(reply.json["note"], reshaped_note);
    EXPECT_EQ(reply.json["history"].back()["label"], "Open source");

    const std::vector<uint8_t> bytes = zentaril::testing::read_bytes(file("sprite.gif"));
    reply = ok("open_source_bytes", nullptr, bytes);
    EXPECT_EQ(reply.json["source"]["name"], "pasted");
    EXPECT_TRUE(reply.json["source"]["path"].is_null());
    EXPECT_EQ(error("open_source_bytes", nullptr, std::vector<uint8_t>{'P', '6', ' ', ' '}),
              "pasted" + unreadable_tail);
    EXPECT_EQ(app.lock_document()->undo_steps().size(), 3u);
}

// The render command's three layers, as the page receives them.
std::vector<uint8_t> rendered(App& app) {
    CommandResult result = app.call("render", Json{{"sketch", false}}, {});
    EXPECT_TRUE(result) << (result ? "" : result.error());
    return result ? result->bytes : std::vector<uint8_t>{};
}

TEST_F(OpenCommands, RemoveSourceWithAndWithoutFreezing) {
    open("photo.jpg");
    const std::vector<uint8_t> before = rendered(app);
    const size_t layer = 160 * 200;
    ASSERT_EQ(before.size(), 3 * layer);

    // Frozen first, the picture stays as it was without its source.
    Reply reply = ok("remove_source", Json{{"freeze", true}});
    EXPECT_TRUE(reply.json["source"].is_null());
    EXPECT_EQ(reply.json["history"],
              Json::array({Json{{"done", true}, {"label", "Freeze and remove source"}}}));
    const std::vector<uint8_t> frozen = rendered(app);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + layer, frozen.begin()));
    EXPECT_EQ(reply.json["edits"], layer);

    ok("undo");
    EXPECT_EQ(rendered(app), before);  // byte for byte
    EXPECT_EQ(app.lock_document()->edits().has_edit(), false);

    // Without freezing only the source goes.
    reply = ok("remove_source", Json{{"freeze", false}});
    EXPECT_EQ(reply.json["history"].back()["label"], "Remove source");
    EXPECT_EQ(reply.json["edits"], 0);
    ok("undo");
    EXPECT_EQ(rendered(app), before);

    // A freeze that finds nothing to do leaves the removal alone.
    ok("bake");
    reply = ok("remove_source", Json{{"freeze", true}});
    EXPECT_EQ(reply.json["history"].back()["label"], "Remove source");
    EXPECT_EQ(reply.json["history"].size(), 2u);
    EXPECT_EQ(error("remove_source", Json{{"freeze", 1}}),
              "freeze: invalid type: integer `1`, expected a boolean");
}

// The freeze runs inside the removal's own step, so the one-time history
// note that is due reaches the page with the removal's reply instead of
// being used up by a reply nobody sees.
TEST_F(OpenCommands, RemoveSourceWithFreezingShowsADueHistoryNote) {
    open("photo.jpg");
    Raw::history_note(*app.lock_document()) = zentaril::HistoryNote::due;
    const Reply reply = ok("remove_source", Json{{"freeze", true}});
    EXPECT_EQ(reply.json["history_note"], zentaril::history_note_text);
    EXPECT_TRUE(ok("state").json["history_note"].is_null());
}

TEST_F(OpenCommands, BakeNotesWhatItPinnedOnceAndCarriesItOver) {
    open("photo.jpg");
    EXPECT_FALSE(app.lock_last_picture()->has_value());
    Reply reply = ok("bake");
    const std::string note = reply.json["note"];
    EXPECT_EQ(note.rfind("Frozen: the background at ", 0), 0u) << note;
    EXPECT_TRUE(reply.json["settings"]["cells"]["bg"].is_number());
    ASSERT_TRUE(app.lock_last_picture()->has_value());
    const CarryOver frozen = (*app.lock_last_picture())->frozen;

    reply = ok("bake");
    EXPECT_TRUE(reply.json.contains("note"));
    EXPECT_TRUE(reply.json["note"].is_null());
    EXPECT_EQ((*app.lock_last_picture())->frozen, frozen);

    // A new document keeps the carry-over; the next picture starts without
    // the pinned background again.
    new_document("koala");
    EXPECT_TRUE(app.lock_last_picture()->has_value());
    reply = open("photo.jpg");
    EXPECT_TRUE(reply.json["settings"]["cells"]["bg"].is_null());
}

// An opened C64 picture file hands its format and palette to the next
// ordinary picture only when the user changed them since.
TEST_F(OpenCommands, AC64PictureFileOpensAsItsOwnDocumentAndCarriesNothingOver) {
    new_document("hires");
    zentaril::OpenedPicture opened;
    opened.width = 160;
    opened.height = 200;
    opened.pixels.assign(160 * 200, 5);
    opened.read_as = "Koala Painter";
    opened.format = zentaril::Format::koala;
    opened.palette = zentaril::pepto_palette();
    opened.note = "Its last byte was missing.";
    CommandResult result = open_c64_picture(app, "flower.koa", opened);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->json["note"],
              "Opened flower.koa (Koala Painter, 160 × 200). Its last byte was missing.");
    EXPECT_EQ(result->json["opened_as"], "Koala Painter");
    EXPECT_FALSE(result->json.contains("to_frame"));
    EXPECT_EQ(result->json["imported"],
              (Json{{"name", "flower.koa"}, {"path", nullptr}, {"read_as", "Koala Painter"}}));
    EXPECT_EQ(result->json["settings"]["palette"], "pepto");
    EXPECT_EQ(result->json["edits"], 0);  // every edit equals the imported picture under it

    Reply next = open("photo.jpg");
    EXPECT_EQ(next.json["settings"]["format"], "hires");
    EXPECT_EQ(next.json["settings"]["palette"], "colodore");
    EXPECT_TRUE(next.json["imported"].is_null());

    result = open_c64_picture(app, "flower.koa", opened);
    ASSERT_TRUE(result);
    {
        auto document = app.lock_document();
        Raw::settings(*document).format = zentaril::Format::koalafli;  // the user's own choice
    }
    next = open("photo.jpg");
    EXPECT_EQ(next.json["settings"]["format"], "koalafli");
    EXPECT_EQ(next.json["settings"]["palette"], "colodore");
}

TEST_F(OpenCommands, OpensC64PictureFilesThroughTheirReaders) {
    new_document("hires");
    Reply reply = open("picture.koa");
    EXPECT_EQ(reply.json["opened_as"], "Koala Painter");
    EXPECT_EQ(reply.json["note"], "Opened picture.koa (Koala Painter, 160 × 200).");
    EXPECT_EQ(reply.json["settings"]["format"], "koala");
    EXPECT_EQ(reply.json["imported"]["path"], file("picture.koa"));
    const std::vector<uint8_t> koala = zentaril::testing::read_bytes(file("picture.koa"));
    EXPECT_EQ(reply.json["settings"]["cells"]["bg"], koala.back() & 15);

    // A note that is no valid note leaves an ordinary PNG of 32 x 20 colours.
    reply = open("export.png");
    EXPECT_EQ(reply.json["opened_as"], "PNG");
    EXPECT_EQ(reply.json["note"], "Opened export.png (PNG, 32 × 20). A 32 × 20 picture: opened as hires-16.");
    EXPECT_EQ(reply.json["settings"]["format"], "hires16");
}

// FLI files open as documents of their kind, whatever picture was open.
TEST_F(OpenCommands, OpensFliFilesAsPicturesOfTheirKind) {
    new_document("koala");
    std::vector<uint8_t> bml(17474, 0);
    bml[1] = 0x3B;
    for (size_t y = 0; y < 200; ++y) bml[2 + y] = 6;
    std::vector<uint8_t> afl(16385, 0x11);
    afl[0] = 0x00;
    afl[1] = 0x40;
    const std::string bml_path = (dir_->path / "lines.bml").string(), afl_path = (dir_->path / "grid.afl").string();
    zentaril::testing::write_bytes(bml_path, bml);
    zentaril::testing::write_bytes(afl_path, afl);
    Reply reply = open("lines.bml");
    EXPECT_EQ(reply.json["opened_as"], "Blackmail FLI (.bml)");
    EXPECT_EQ(reply.json["settings"]["format"], "fli");
    EXPECT_EQ(reply.json["settings"]["w"], 148);
    // The file's line backgrounds give the picture its background, and no
    // cell is marked for showing it.
    EXPECT_EQ(reply.json["settings"]["cells"]["bg"], 6);
    EXPECT_EQ(ok("render").json["clash"], Json::array());
    EXPECT_TRUE(reply.json["note"].get<std::string>().ends_with(
        "The FLI bug's columns (the left 24 pixels) show as a C64 shows them, and lines 197-199 with "
        "line 196's colors."))
        << reply.json["note"];
    reply = open("grid.afl");
    EXPECT_EQ(reply.json["opened_as"], "AFLI (.afl)");
    EXPECT_EQ(reply.json["settings"]["format"], "afli");
    EXPECT_EQ(reply.json["settings"]["w"], 296);
}

// Charset, character and sprite files open with the settings they carry.
TEST_F(OpenCommands, OpensElementFilesWithTheirSettings) {
    new_document("koala");
    // A CharPad version 7 file: hires, $D021 = 6, one character, a 1 x 1 map.
    const std::vector<uint8_t> ctm{'C', 'T', 'M', 7, 6, 0, 0, 0, 5, 2, 0, 0, 0xDA, 0xB0, 0, 0, 0x18, 0x18, 0, 0,
                                   0, 0, 0, 0, 0xDA, 0xB1, 5, 0xDA, 0xB2, 1, 0, 1, 0, 0, 0};
    Reply reply = ok("open_file_bytes", Json{{"name", "chars.ctm"}}, ctm);
    EXPECT_EQ(reply.json["opened_as"], "CharPad (version 7)");
    EXPECT_EQ(reply.json["settings"]["format"], "hireschars");
    EXPECT_EQ(reply.json["settings"]["chars"]["colors"], Json::parse("[6, null, null, null]"));
    reply = ok("open_file_bytes", Json{{"name", "font.chr"}}, std::vector<uint8_t>(64, 0x81));
    EXPECT_EQ(reply.json["settings"]["format"], "ecm");
    EXPECT_EQ(reply.json["settings"]["ecm"]["mode"], "charset");
    EXPECT_EQ(reply.json["settings"]["ecm"]["limit"], 256);
    std::vector<uint8_t> spr(128, 0x1B);
    spr[63] = spr[127] = 0x85;
    reply = ok("open_file_bytes", Json{{"name", "ship.spr"}}, spr);
    EXPECT_EQ(reply.json["settings"]["format"], "sprites");
    EXPECT_EQ(reply.json["settings"]["sprites"]["auto"], false);
    EXPECT_EQ(reply.json["settings"]["sprites"]["colors"], Json::parse("[4, 0, 5, 1]"));
    EXPECT_EQ(reply.json["settings"]["w"], 24);
}

// A PNG whose note names a size its picture can't have is refused, whatever
// the PNG's pixel layout, and the open document stays as it was; a note of
// a size its format keeps opens at that size.
TEST_F(OpenCommands, RefusesAPngNoteOfASizeItsPictureCantHave) {
    struct Case {
        const char* name;
        const char* format;  // of the opened picture; null when refused
        uint64_t w, h;
    };
    const Case cases[] = {
        {"koala100x50", nullptr, 0, 0}, {"hires321", nullptr, 0, 0}, {"zero", nullptr, 0, 0},
        {"absurd", nullptr, 0, 0},      {"tall", nullptr, 0, 0},     {"hires16", "hires16", 16, 8},
        {"koala", "koala", 160, 200},
    };
    for (const Case& c : cases) {
        for (const char* kind : {"rgb", "grey16", "palette", "grey"}) {
            const std::string name = fmt::format("note-{}-{}.png", c.name, kind);
            SCOPED_TRACE(name);
            EXPECT_TRUE(zentaril::testing::pngcheck(file(name)).accepted);
            open("picture.koa");
            const Reply before = ok("state");
            if (!c.format) {
                EXPECT_EQ(error("open_file", Json{{"path", file(name)}}),
                          fmt::format("Couldn't open {}. The PNG's Zentaril note doesn't match its size.", name));
                EXPECT_EQ(ok("state").json, before.json);
                continue;
            }
            const Reply reply = open(name);
            EXPECT_EQ(reply.json["opened_as"], "PNG");
            EXPECT_EQ(reply.json["settings"]["format"], c.format);
            EXPECT_EQ(reply.json["settings"]["w"], c.w);
            EXPECT_EQ(reply.json["settings"]["h"], c.h);
        }
    }
}

// Whatever reader made it, a record whose size its settings would change is
// refused with both sizes, never opened as a blank picture.
TEST_F(OpenCommands, RefusesAC64PictureOfASizeItsFormatCantHave) {
    open("picture.koa");
    const Reply before = ok("state");
    zentaril::OpenedPicture opened;
    opened.width = 100;
    opened.height = 50;
    opened.pixels.assign(100 * 50, 5);
    opened.read_as = "PNG";
    opened.format = zentaril::Format::koala;
    CommandResult result = open_c64_picture(app, "small.png", opened);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "Couldn't open small.png. Its picture is 100 × 50, a size Multicolor bitmap (Koala) "
              "pictures can't have (160 × 200 is the size Zentaril would give it).");
    EXPECT_EQ(ok("state").json, before.json);

    opened.format = zentaril::Format::hires16;
    result = open_c64_picture(app, "small.png", opened);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->json["settings"]["w"], 100);
    // The picture itself, not a blank one.
    EXPECT_EQ(app.lock_document()->edits().bytes, std::vector<uint8_t>(100 * 50, 5));
}

// A picture that already is a C64 picture opens in its format, a pixel
// each, placed so that it converts back exactly.
TEST_F(OpenCommands, OpensAC64PictureInAnImageAsThatPicture) {
    std::vector<uint8_t> rgba;
    const zentaril::PaletteRgb& pepto = zentaril::pepto_palette();
    for (size_t y = 0; y < 400; ++y)
        for (size_t x = 0; x < 640; ++x) {
            const auto& c = pepto[((x / 16 + y / 16) % 2) ? 2 : 7];
            rgba.insert(rgba.end(), {c[0], c[1], c[2], 255});
        }
    zentaril::RgbPixels rgb;
    rgb.width = 640;
    rgb.height = 400;
    for (size_t i = 0; i < rgba.size(); i += 4) rgb.bytes.insert(rgb.bytes.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    auto png = zentaril::write_png_with_note(rgb.width, rgb.height, rgb.bytes, nullptr);
    ASSERT_TRUE(png);

    new_document("koala");
    Reply reply = ok("open_file_bytes", Json{{"name", "shot.png"}}, *png);
    EXPECT_EQ(reply.json["note"],
              "Opened shot.png (640 × 400). Already a hires picture, saved at 2×, Pepto (PAL, 2001) "
              "colors: opened in that format, a pixel each and undithered, so it converts back "
              "exactly.");
    EXPECT_EQ(reply.json["to_frame"], false);
    const Json& settings = reply.json["settings"];
    EXPECT_EQ(settings["format"], "hires");
    EXPECT_EQ(settings["w"], 320);
    EXPECT_EQ(settings["h"], 200);
    EXPECT_EQ(settings["palette"], "pepto");
    EXPECT_EQ(settings["dither"]["method"], "none");
    EXPECT_EQ(settings["frame"]["filter"], "majority");
    EXPECT_EQ(settings["frame"]["place"], (Json::array({0.0, 0.0, 1.0, 1.0})));
    EXPECT_EQ(settings["frame"]["matte"], "#68372b");  // red: as common as yellow, and lower
    EXPECT_TRUE(settings["cells"]["bg"].is_null());

    // An element format sizes itself from the picture instead.
    new_document("hireschars");
    reply = ok("open_file_bytes", Json{{"name", "shot.png"}}, *png);
    EXPECT_EQ(reply.json["to_frame"], true);
    EXPECT_EQ(reply.json["settings"]["format"], "hireschars");
}

TEST_F(OpenCommands, NewReadsItsFormatFirst) {
    open("photo.jpg");
    EXPECT_EQ(error("new", Json{{"format", "koalas"}}).rfind("format: unknown variant `koalas`", 0), 0u);
    EXPECT_TRUE(app.lock_document()->source());
    const Reply reply = ok("new", Json{{"format", "hires"}});
    EXPECT_EQ(reply.json["settings"]["format"], "hires");
    EXPECT_TRUE(reply.json["source"].is_null());
}

TEST(IsC64PictureFile, JudgesByTheExtensionAndTheProgramsOwnNote) {
    const std::vector<uint8_t> none;
    const std::string note = "....tEXtZentaril....";
    const std::vector<uint8_t> noted(note.begin(), note.end());
    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes;
        bool c64;
    };
    const Case cases[] = {
        {"PICTURE.KOA", &none, true}, {"koa", &none, true},      {"x.", &none, false},
        {"a.s", &none, true},         {"b.dd", &none, true},     {"c.mpic", &none, true},
        {"d.prg", &none, true},       {"photo.PNG", &none, false}, {"photo.PNG", &noted, true},
        {"photo.jpg", &noted, false}, {"", &none, false},        {"archive.koa.zip", &none, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_c64_picture_file(c.name, *c.bytes), c.c64);
    }
}

TEST(LookAtPicture, CountsColoursUpTo65AndFindsFlatBlocks) {
    zentaril::DecodedPicture picture;
    picture.width = 100;
    picture.height = 10;
    picture.pixels.resize(100 * 10 * 4);
    for (size_t i = 0; i < 1000; ++i) {
        picture.pixels[4 * i] = uint8_t(i % 100);  // 100 colours, no two neighbours alike
        picture.pixels[4 * i + 3] = 255;
    }
    PictureLook look = look_at_picture(picture);
    EXPECT_EQ(look.colours, 65u);
    EXPECT_FALSE(look.blocky);
    for (size_t i = 0; i < 1000; ++i) picture.pixels[4 * i] = uint8_t((i % 100) / 4);
    look = look_at_picture(picture);
    EXPECT_EQ(look.colours, 25u);
    EXPECT_TRUE(look.blocky);  // three in four pixels equal their left neighbour
}

// Bands of rows are counted apart and joined: any split gives the same.
TEST(LookAtPicture, GivesTheSameAtOneThreadAndAtMany) {
    zentaril::DecodedPicture picture;
    picture.width = 300;
    picture.height = 700;
    picture.pixels.resize(size_t(300) * 700 * 4);
    for (const uint32_t palette : {40u, 70u}) {
        uint32_t seed = 5;
        for (size_t i = 0; i < size_t(300) * 700; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // Runs of two, colours spread over the rows unevenly.
            picture.pixels[4 * i] = uint8_t(((i / 2) * 3 + (seed >> 31)) % palette);
            picture.pixels[4 * i + 3] = 255;
        }
        PictureLook one, many;
        {
            tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
            one = look_at_picture(picture);
        }
        many = look_at_picture(picture);
        EXPECT_EQ(one.colours, many.colours);
        EXPECT_EQ(one.blocky, many.blocky);
        EXPECT_EQ(one.colours, std::min(palette, 65u));
    }
}

}  // namespace
}  // namespace zentaril_api
