// The framed reply bytes of a scripted session of commands, compared with
// the ones recorded in command_replies.golden. Restructuring the command
// dispatch or the document must leave every byte the page receives as it
// was; a change that means to alter a reply records the file again with
// ZENTARIL_RECORD_REPLIES=1 and shows the difference in its commit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "api/app.h"
#include "api/reply.h"
#include "data_home.h"

namespace zentaril_api {
namespace {


// What a step sends as its body; "last_reply" is the bytes of the newest
// reply that had any.
enum class Body : uint8_t { none, paint, paint_more, sketch, mask, last_reply, dither };

struct Step {
    const char* name;
    const char* args;  // JSON text; empty for none
    Body body = Body::none;
};

std::vector<uint8_t> paint_body(uint32_t first, uint32_t count, uint8_t colour) {
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t index = first + 7 * i;
        out.insert(out.end(), {uint8_t(index), uint8_t(index >> 8), uint8_t(index >> 16),
                               uint8_t(index >> 24), uint8_t((colour + i) & 0x0F)});
    }
    return out;
}

std::vector<uint8_t> sketch_body() {
    std::vector<uint8_t> out;
    for (uint32_t index : {5u, 600u, 601u, 9000u})
        out.insert(out.end(), {uint8_t(index), uint8_t(index >> 8), 0, 0, 200, uint8_t(index), 40,
                               255});
    return out;
}

// A 320 x 200 selection mask of one rectangle.
std::vector<uint8_t> mask_body() {
    std::vector<uint8_t> out(320 * 200, 0);
    for (size_t y = 20; y < 90; ++y)
        for (size_t x = 40; x < 200; ++x) out[y * 320 + x] = 1;
    return out;
}

std::vector<uint8_t> dither_body() {
    std::vector<uint8_t> out;
    const auto put = [&](float v) {
        uint32_t bits = 0;
        std::memcpy(&bits, &v, 4);
        for (int k = 0; k < 4; ++k) out.push_back(uint8_t(bits >> (8 * k)));
    };
    for (int i = 0; i < 4 * 3; ++i) put(float(i % 5) / 5.0f);
    out.insert(out.end(), 4, 1);
    return out;
}

// Every command with no arguments first, in a fresh application, then a
// session that paints, converts, edits, undoes and exports. The VICE
// commands are there only with arguments they refuse: what they answer
// otherwise depends on the machine, and one would start an emulator; the
// Ultimate ones likewise, as their answers depend on the network.
const Step script[] = {
    {"new", ""}, {"init", ""}, {"text", ""}, {"undo", ""}, {"redo", ""}, {"goto", ""},
    {"bake", ""}, {"fonts", ""}, {"state", ""}, {"paint", ""}, {"render", ""}, {"refine", ""},
    {"export", ""}, {"recover", ""}, {"ks_check", ""}, {"ecm_snap", ""},
    {"autosave", ""}, {"recovery", ""}, {"open_file", ""}, {"crt_signal", ""}, {"tune_sound", ""},
    {"bitmap_only", ""}, {"sheet_roles", ""}, {"charset_set", ""}, {"save_preset", ""},
    {"clear_edits", ""}, {"open_source", ""}, {"dither_piece", ""}, {"apply_preset", ""},
    {"set_settings", ""}, {"sketch_paint", ""}, {"sketch_clear", ""}, {"run_ultimate", ""},
    {"open_project", ""}, {"save_project", ""}, {"charset_merge", ""}, {"delete_preset", ""},
    {"remove_source", ""}, {"ultimate_info", ""}, {"preset_for_new", ""}, {"save_selection", ""},
    {"load_selection", ""}, {"source_preview", ""}, {"framed_preview", ""},
    {"export_targets", ""}, {"set_sheet_roles", ""}, {"recolor_clashes", ""},
    {"open_file_bytes", ""}, {"rename_selection", ""}, {"delete_selection", ""},
    {"transparent_mask", ""}, {"discard_recovery", ""}, {"presets_set_aside", ""},
    {"open_source_bytes", ""},
    {"nope", ""}, {"Undo", ""}, {"", ""},
    {"source_preview", R"({"max": 4294967296})"}, {"vice_find", R"({"vice": 3})"},
    {"run_vice", R"({"ntsc": 1})"}, {"ultimate_info", R"({"host": 64})"},
    {"run_ultimate", R"({"host": 5})"},

    {"new", R"({"format": "koala"})"},
    {"paint", R"({"label": "Pen", "size": [160, 200]})", Body::paint},
    {"paint", R"({"size": [160, 199]})", Body::paint_more},
    {"paint", R"({"label": "Brush"})", Body::paint_more},
    {"sketch_paint", R"({"label": "Scribble"})", Body::sketch},
    {"undo", ""}, {"undo", ""}, {"redo", ""}, {"goto", R"({"done": 0})"},
    {"goto", R"({"done": 9})"}, {"render", R"({"sketch": false})"}, {"render", ""},
    {"export", R"({"target": "png"})"},
    {"open_source_bytes", R"({"name": "painted.png"})", Body::last_reply},
    {"render", R"({"sketch": false})"},
    {"set_settings", R"({"settings": {"format": "koala", "tone": {"brightness": 0.25}}, "label": "Brightness", "merge": true})"},
    {"set_settings", R"({"settings": {"format": "koala", "tone": {"brightness": 0.3}}, "label": "Brightness", "merge": true})"},
    {"set_settings", R"({"settings": {"format": "koala", "tone": {"brightness": 0.3}}, "label": "Brightness", "merge": true, "settle": true})"},
    {"set_settings", R"({"settings": {"format": "hires"}, "label": "Format"})"},
    {"paint", R"({"label": "Pen"})", Body::paint},
    {"render", ""}, {"refine", ""}, {"render", R"({"sketch": false})"},
    {"save_selection", R"({"name": " Sky ", "w": 320, "h": 200})", Body::mask},
    {"load_selection", R"({"name": "sky"})"},
    {"rename_selection", R"({"name": "Sky", "to": "Cloud"})"},
    {"rename_selection", R"({"name": "Sky", "to": ""})"},
    {"save_preset", R"({"name": " Dusk ", "groups": ["adjust", "colors"]})"},
    {"preset_for_new", R"({"name": "DUSK"})"},
    {"apply_preset", R"({"name": "Nope"})"}, {"apply_preset", R"({"name": "Dusk"})"},
    {"recolor_clashes", ""}, {"export_targets", ""},
    {"export", R"({"target": "png", "stem": "golden"})"},
    {"export", R"({"target": "art", "name_only": true})"},
    {"export", R"({"target": "art"})"},
    {"crt_signal", R"({"options": {"phaseError": 30}})"},
    {"dither_piece", R"({"w": 2, "h": 2, "method": "floyd", "allowed": 0, "palette": [[0,0,0],[255,255,255],[136,57,50],[103,182,189],[139,63,150],[85,160,73],[64,49,141],[191,206,114],[139,84,41],[87,66,0],[184,105,98],[80,80,80],[120,120,120],[148,224,137],[120,105,196],[159,159,159]]})", Body::dither},
    {"text", R"({"text": "Hi!", "size": 8})"},
    {"bake", ""},
    {"sketch_clear", ""}, {"clear_edits", ""}, {"undo", ""},
    {"remove_source", R"({"freeze": true})"}, {"undo", ""}, {"redo", ""},
    {"delete_selection", R"({"name": "cloud"})"},
    {"delete_preset", R"({"name": "Dusk"})"},
    {"autosave", ""}, {"autosave", ""}, {"recovery", ""}, {"discard_recovery", "{}"},
    {"set_sheet_roles", R"({"settings": {"format": "hires"}})"},
    {"export", R"({"target": "art"})"},
    {"new", R"({"format": "hires"})"},
    {"open_file_bytes", R"({"name": "golden.art"})", Body::last_reply},
    {"state", ""}, {"undo", ""},
};

uint64_t fnv1a(std::string_view bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        hash ^= uint8_t(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// One line a step: the command, the length and hash of its framed reply,
// and the start of its JSON text for a reader of the difference. Paths of
// the test's own data folder are written as "$DATA".
std::string record_session() {
    zentaril::testing::DataHome home;
    App app;
    const std::string data = home.dir.path.string();
    std::vector<uint8_t> last_bytes;
    std::string out;
    for (const Step& step : script) {
        const Json args = step.args[0] ? Json::parse(step.args) : Json(nullptr);
        std::vector<uint8_t> body;
        switch (step.body) {
            case Body::none: break;
            case Body::paint: body = paint_body(1000, 40, 3); break;
            case Body::paint_more: body = paint_body(3000, 25, 9); break;
            case Body::sketch: body = sketch_body(); break;
            case Body::mask: body = mask_body(); break;
            case Body::last_reply: body = last_bytes; break;
            case Body::dither: body = dither_body(); break;
        }
        CommandResult result = app.call(step.name, args, body);
        Reply reply = result ? std::move(*result) : error_reply(result.error());
        // A picture and the video signal say how long they took to make;
        // that one number is the clock's, not the command's.
        if (reply.json.is_object() && reply.json.contains("ms")) reply.json["ms"] = 0;
        std::string framed = frame_reply(reply);
        std::string json;
        write_compact_json(reply.json, json);
        for (std::string* text : {&framed, &json})
            for (size_t at = text->find(data); at != std::string::npos; at = text->find(data, at))
                text->replace(at, data.size(), "$DATA");
        out += fmt::format("{} {} => {} {:016x} {}\n", step.name[0] ? step.name : "\"\"",
                           step.args[0] ? step.args : "-", framed.size(), fnv1a(framed),
                           json.substr(0, 120));
        if (!reply.bytes.empty()) last_bytes = reply.bytes;
    }
    return out;
}

TEST(CommandReplies, MatchTheRecordedBytes) {
    const std::string path = std::string(ZENTARIL_SOURCE_DIR) + "/tests/api/command_replies.golden";
    const std::string now = record_session();
    if (std::getenv("ZENTARIL_RECORD_REPLIES")) {
        std::ofstream(path, std::ios::binary) << now;
        GTEST_SKIP() << "recorded " << path;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    std::stringstream recorded;
    recorded << in.rdbuf();
    std::istringstream want(recorded.str());
    std::istringstream got(now);
    std::string want_line;
    std::string got_line;
    size_t line = 0;
    while (std::getline(want, want_line)) {
        ++line;
        ASSERT_TRUE(std::getline(got, got_line)) << "the session ended before line " << line;
        EXPECT_EQ(got_line, want_line) << "line " << line;
    }
    EXPECT_FALSE(std::getline(got, got_line)) << "the session went on past line " << line;
    // The same session twice gives the same bytes, so the record is of the
    // commands and not of chance.
    EXPECT_EQ(record_session(), now);
}

}  // namespace
}  // namespace zentaril_api
