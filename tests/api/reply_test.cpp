#include "api/reply.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace zentaril_api {
namespace {

uint32_t length_field(const std::string& framed) {
    return static_cast<uint32_t>(static_cast<unsigned char>(framed[0])) |
           static_cast<uint32_t>(static_cast<unsigned char>(framed[1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(framed[2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(framed[3])) << 24;
}

TEST(FrameReply, WritesLengthCompactSortedJsonThenBytes) {
    Reply reply;
    reply.json = Json::object();
    reply.json["w"] = 2;
    reply.json["h"] = 1;
    reply.json["id"] = "x";
    reply.json["list"] = Json::array({1, 2.5, nullptr, true});
    reply.bytes = {0, 255, 7};
    const std::string framed = frame_reply(reply);
    const std::string text = R"({"h":1,"id":"x","list":[1,2.5,null,true],"w":2})";
    ASSERT_EQ(framed.size(), 4 + text.size() + 3);
    EXPECT_EQ(length_field(framed), text.size());
    EXPECT_EQ(framed.substr(4, text.size()), text);
    EXPECT_EQ(framed.substr(4 + text.size()), std::string("\x00\xFF\x07", 3));
}

TEST(FrameReply, CountsBytesOfUtf8AndEndsAfterTheJsonWhenNoBytes) {
    const Reply reply = error_reply("Couldn't open caf\xC3\xA9.png: gone.");
    const std::string framed = frame_reply(reply);
    const std::string text = "{\"error\":\"Couldn't open caf\xC3\xA9.png: gone.\"}";
    EXPECT_EQ(framed.size(), 4 + text.size());
    EXPECT_EQ(length_field(framed), text.size());
    EXPECT_EQ(framed.substr(4), text);
}

TEST(FrameReply, KeysInByteOrderNotLocaleOrder) {
    Reply reply;
    reply.json = Json::object();
    reply.json["b"] = 1;
    reply.json["B"] = 2;
    reply.json["\xC3\xA9"] = 3;
    reply.json["a_b"] = 4;
    reply.json["ab"] = 5;
    reply.json["nested"] = {{"z", 1}, {"a", 2}};
    const std::string framed = frame_reply(reply);
    EXPECT_EQ(framed.substr(4),
              "{\"B\":2,\"a_b\":4,\"ab\":5,\"b\":1,\"nested\":{\"a\":2,\"z\":1},\"\xC3\xA9\":3}");
}

TEST(FrameReply, NeverFailsOnValuesThatJsonCannotHold) {
    Reply reply;
    reply.json = Json::object();
    reply.json["nan"] = std::nan("");
    reply.json["inf"] = std::numeric_limits<double>::infinity();
    reply.json["whole"] = 2.0;
    reply.json["bad"] = std::string("a\xFF" "b");
    EXPECT_EQ(frame_reply(reply).substr(4),
              "{\"bad\":\"a\xEF\xBF\xBD" "b\",\"inf\":null,\"nan\":null,\"whole\":2.0}");
}

}  // namespace
}  // namespace zentaril_api
