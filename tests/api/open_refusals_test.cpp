// How the opener words a C64 picture file that its reader refuses.
#include <zlib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/app.h"

namespace zentaril_api {
namespace {

void put_chunk(std::vector<uint8_t>& png, const char* type, const std::string& data) {
    const uint32_t n = uint32_t(data.size());
    for (int i = 0; i < 4; ++i) png.push_back(uint8_t(n >> (24 - 8 * i)));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    const uint32_t crc = uint32_t(crc32(0, body.data(), uInt(body.size())));
    for (int i = 0; i < 4; ++i) png.push_back(uint8_t(crc >> (24 - 8 * i)));
}

// A C64 picture file that its decoder refuses answers with the whole error
// text, the decoder's lead-in included.
TEST(OpenRefusals, ADecoderRefusalKeepsThePictureReadersLeadIn) {
    // The program's note makes it a C64 picture file; it has no pixel data.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    put_chunk(png, "IHDR", std::string("\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0", 13));
    put_chunk(png, "tEXt", std::string("Zentaril\0{}", 11));
    put_chunk(png, "IEND", "");
    App app;
    const CommandResult result = app.call("open_file_bytes", Json{{"name", "tiny.png"}}, png);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("Couldn't open tiny.png. couldn't read the picture: Format error decoding Png: ", 0),
              0u)
        << result.error();
}

}  // namespace
}  // namespace zentaril_api
