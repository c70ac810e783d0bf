#include "app/window/shell_rules.h"

#include <fnmatch.h>

#include <gtest/gtest.h>

namespace zentaril_app {
namespace {

// The patterns go to the file dialogs, which match them as shell patterns:
// fnmatch is the reference matcher.
bool matches(const std::string& pattern, const char* name) { return fnmatch(pattern.c_str(), name, 0) == 0; }

TEST(AnyCasePattern, MatchesTheExtensionInEveryLetterCase) {
    const std::string png = any_case_pattern("png");
    EXPECT_EQ(png, "*.[pP][nN][gG]");
    for (const char* name : {"a.png", "a.PNG", "b.Png", "c.d.pNg", ".png"}) EXPECT_TRUE(matches(png, name)) << name;
    for (const char* name : {"a.png.txt", "apng", "a.jpg", "a.pn"}) EXPECT_FALSE(matches(png, name)) << name;
    EXPECT_TRUE(matches(any_case_pattern("ZENTARIL"), "cat.zentaril"));
    EXPECT_TRUE(matches(any_case_pattern("tiff"), "scan.TiFf"));
}

TEST(AnyCasePattern, TakesOtherCharactersLiterally) {
    EXPECT_TRUE(matches(any_case_pattern("s"), "viewer.S"));
    EXPECT_TRUE(matches(any_case_pattern("7z"), "x.7Z"));
    const std::string odd = any_case_pattern("a*[b]?");
    EXPECT_TRUE(matches(odd, "x.A*[B]?"));
    EXPECT_FALSE(matches(odd, "x.Azz[b]q"));
}

TEST(PageFilePath, StaysInsideTheFolder) {
    EXPECT_EQ(page_file_path("/p", "/"), std::filesystem::path("/p/index.html"));
    EXPECT_EQ(page_file_path("/p", ""), std::filesystem::path("/p/index.html"));
    EXPECT_EQ(page_file_path("/p", "/assets/index-1a.js"), std::filesystem::path("/p/assets/index-1a.js"));
    for (const char* bad : {"/../etc/passwd", "/assets/../../x", "/.hidden", "/a//b", "/a\\..\\b", "/a/", "/a/."})
        EXPECT_FALSE(page_file_path("/p", bad).has_value()) << bad;
}

TEST(ContentType, ByExtension) {
    EXPECT_EQ(content_type_for("index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(content_type_for("/assets/a.JS"), "text/javascript; charset=utf-8");
    EXPECT_EQ(content_type_for("s.css"), "text/css; charset=utf-8");
    EXPECT_EQ(content_type_for("blob"), "application/octet-stream");
}

TEST(Opener, OnlyTheMakersPagesMailAndTelephone) {
    EXPECT_TRUE(opener_allows("https://zentaril.app/help"));
    EXPECT_TRUE(opener_allows("HTTPS://www.Zentaril.app"));
    EXPECT_TRUE(opener_allows("mailto:someone@example.org"));
    EXPECT_TRUE(opener_allows("tel:+441234"));
    for (const char* bad : {"http://zentaril.app/", "https://zentaril.app.evil.org/", "https://evil.org/zentaril.app",
                            "file:///etc/passwd", "javascript:alert(1)", "mailto:", "https://zentaril.app@evil.org/"})
        EXPECT_FALSE(opener_allows(bad)) << bad;
}

TEST(EventNames, PageNamesOnly) {
    EXPECT_TRUE(event_name_usable("zentaril-changed"));
    EXPECT_TRUE(event_name_usable("zentaril-preview-key"));
    for (const char* bad : {"", "zentaril://close-requested", "ZENTARIL://resize", "a b", "x\"y", "é"})
        EXPECT_FALSE(event_name_usable(bad)) << bad;
    EXPECT_FALSE(event_name_usable(std::string(65, 'a')));
}

TEST(PageAddress, RelativePagesOfTheProgramOnly) {
    EXPECT_TRUE(page_address_usable("index.html?preview=1"));
    EXPECT_TRUE(page_address_usable("index.html#x"));
    for (const char* bad : {"", "/index.html", "https://evil.org/", "//evil.org/", "../x.html", "javascript:1"})
        EXPECT_FALSE(page_address_usable(bad)) << bad;
}

}  // namespace
}  // namespace zentaril_app
