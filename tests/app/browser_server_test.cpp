#include "app/server/browser_server.h"

#include <brotli/encode.h>

#include <gtest/gtest.h>

#include "app/shared/embedded_files.h"

namespace zentaril_app {
namespace {

TEST(Refusal, AnswersOnlyItsOwnPage) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    struct Case {
        const char* what;
        const char* method;
        const char* path;
        std::optional<std::string_view> host, origin, sent_token;
        bool refused;
    };
    const Case cases[] = {
        {"own page, numeric", "POST", "/call", "127.0.0.1:1430", "http://127.0.0.1:1430", token, false},
        {"own page, named", "POST", "/call", "localhost:1430", "http://localhost:1430", token, false},
        {"no origin", "POST", "/call", "127.0.0.1:1430", std::nullopt, token, false},
        {"page files need no token", "GET", "/index.html", "127.0.0.1:1430", std::nullopt, std::nullopt, false},
        {"preflight needs no token", "OPTIONS", "/call", "127.0.0.1:1430", "http://127.0.0.1:1430", std::nullopt, false},
        {"rebound name", "POST", "/call", "evil.example:1430", std::nullopt, token, true},
        {"rebound name for a page file", "GET", "/", "evil.example:1430", std::nullopt, std::nullopt, true},
        {"other port", "POST", "/call", "127.0.0.1:1431", std::nullopt, token, true},
        {"no port", "POST", "/call", "127.0.0.1", std::nullopt, token, true},
        {"no host", "POST", "/call", std::nullopt, std::nullopt, token, true},
        {"foreign origin", "POST", "/call", "127.0.0.1:1430", "http://evil.example", token, true},
        {"origin of another port", "POST", "/call", "127.0.0.1:1430", "http://127.0.0.1:8080", token, true},
        {"null origin", "POST", "/call", "127.0.0.1:1430", "null", token, true},
        {"https origin", "POST", "/call", "127.0.0.1:1430", "https://127.0.0.1:1430", token, true},
        {"no token", "POST", "/call", "127.0.0.1:1430", std::nullopt, std::nullopt, true},
        {"wrong token", "POST", "/call", "127.0.0.1:1430", std::nullopt, "0123456789abcdef0123456789abcdee", true},
        {"token prefix", "POST", "/call", "127.0.0.1:1430", std::nullopt, "0123456789abcdef", true},
        {"empty token", "POST", "/call", "127.0.0.1:1430", std::nullopt, "", true},
    };
    for (const Case& c : cases) {
        const RequestFacts facts{c.method, c.path, c.host, c.origin, c.sent_token};
        EXPECT_EQ(refusal(facts, 1430, token).has_value(), c.refused) << c.what;
    }
}

TEST(Token, IsThirtyTwoHexDigitsAndNewEachTime) {
    const auto a = make_token();
    const auto b = make_token();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(token_is_usable(*a));
    EXPECT_TRUE(token_is_usable("a-b_c.d~E9"));
    for (const char* bad : {"", "a b", "a&b", "a=b", "caf\xC3\xA9", "a/b"}) EXPECT_FALSE(token_is_usable(bad)) << bad;
    EXPECT_FALSE(token_is_usable(std::string(129, 'a')));
    EXPECT_EQ(page_address(1430, "abc"), "http://127.0.0.1:1430/?api=1430&token=abc");
}

TEST(EmbeddedFiles, DecodesOneBrotliStreamAFile) {
    const std::string text(100000, 'z');
    std::vector<uint8_t> packed(BrotliEncoderMaxCompressedSize(text.size()));
    size_t packed_size = packed.size();
    ASSERT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                      text.size(), reinterpret_cast<const uint8_t*>(text.data()),
                                      &packed_size, packed.data()));
    packed.resize(packed_size);
    const EmbeddedFile file{"index.html", "text/html; charset=utf-8", packed};
    EXPECT_EQ(embedded_file_bytes(file), text);
    packed.resize(packed.size() / 2);
    const EmbeddedFile cut{"index.html", "text/html", packed};
    EXPECT_EQ(embedded_file_bytes(cut), std::nullopt);
}

// A build without Node carries no page; one with it carries the built page,
// every file of which must decode, and "/" is its index.html.
TEST(EmbeddedFiles, TableHoldsTheBuiltPageOrNothing) {
    if (embedded_files().empty()) {
        EXPECT_EQ(find_embedded_file("/"), nullptr);
        return;
    }
    const EmbeddedFile* page = find_embedded_file("/");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->path, "index.html");
    EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
    const auto html = embedded_file_bytes(*page);
    ASSERT_TRUE(html);
    EXPECT_NE(html->find("<div id=\"root\"></div>"), std::string::npos);
    // Besides the page, the table holds what it loads: one script bundle and
    // one style sheet.
    int scripts = 0;
    int styles = 0;
    for (const EmbeddedFile& file : embedded_files()) {
        SCOPED_TRACE(std::string(file.path));
        const auto bytes = embedded_file_bytes(file);
        ASSERT_TRUE(bytes);
        EXPECT_FALSE(bytes->empty());
        if (file.path == "index.html") continue;
        EXPECT_NE(html->find("/" + std::string(file.path)), std::string::npos);
        if (file.content_type == "text/javascript; charset=utf-8") ++scripts;
        if (file.content_type == "text/css; charset=utf-8") ++styles;
    }
    EXPECT_EQ(scripts, 1);
    EXPECT_EQ(styles, 1);
}

}  // namespace
}  // namespace zentaril_app
