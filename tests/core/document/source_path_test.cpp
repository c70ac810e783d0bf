#include "core/document/source_path.h"

#include <gtest/gtest.h>

namespace zentaril {
namespace {

namespace fs = std::filesystem;

TEST(NormalizePath, DropsDotsAndResolvesParentSteps) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"/a/./b/../c", "/a/c"},  {"a/b/../../c", "c"}, {"../a", "../a"},
        {"a/../../b", "../b"},    {"/..", "/.."},       {"/a/b/", "/a/b"},
        {"./a", "a"},             {"/", "/"},           {"a/b/../..", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(normalize_path(c.in).native(), c.out);
    }
}

TEST(PathText, ReplacesBytesThatAreNotUtf8) {
    EXPECT_EQ(path_text("/pics/caf\xc3\xa9.png"), "/pics/caf\xc3\xa9.png");
    EXPECT_EQ(path_text("/pics/caf\xe9.png"), "/pics/caf\xef\xbf\xbd.png");
    // A sequence that breaks off is one replacement; the next byte starts afresh.
    EXPECT_EQ(path_text("\xe2\x82x"), "\xef\xbf\xbdx");
    EXPECT_EQ(path_text("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(HomeRelativeText, ShortensOnlyPathsUnderTheHomeFolder) {
    const std::optional<fs::path> home = fs::path("/home/user");
    EXPECT_EQ(home_relative_text("/home/user/Pictures/cat.png", home), "~/Pictures/cat.png");
    EXPECT_EQ(home_relative_text("/home/username/cat.png", home), "/home/username/cat.png");
    EXPECT_EQ(home_relative_text("/data/cat.png", home), "/data/cat.png");
    EXPECT_EQ(home_relative_text("/home/user/Pictures/cat.png", std::nullopt),
              "/home/user/Pictures/cat.png");
}

// The project in ~/C64/proj, the home folder /home/user.
TEST(RelativeSourcePath, StoresWhatMovesWithTheProject) {
    const std::optional<fs::path> home = fs::path("/home/user");
    const fs::path project = "/home/user/C64/proj";
    struct Case { const char* source; const char* text; const char* abs; };
    const Case cases[] = {
        {"/home/user/C64/proj/cat.png", "cat.png", "~/C64/proj/cat.png"},
        {"/home/user/C64/proj/in/../pics/cat.png", "pics/cat.png", "~/C64/proj/pics/cat.png"},
        {"/home/user/Pictures/cat.png", "../../Pictures/cat.png", "~/Pictures/cat.png"},
        {"/home/cat.png", "../../../cat.png", "/home/cat.png"},
        // Four steps up are too many: the absolute text is stored.
        {"/data/cat.png", "/data/cat.png", "/data/cat.png"},
        // A back slash is part of a file name here, not a separator.
        {"/home/user/C64/proj/a\\b.png", "a\\b.png", "~/C64/proj/a\\b.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const SourceTexts texts = relative_source_path(project, home, false, c.source, std::nullopt);
        EXPECT_EQ(texts.source, c.text);
        EXPECT_EQ(texts.source_abs, c.abs);
    }
}

TEST(RelativeSourcePath, ProjectOutsideTheHomeFolderPointsIntoIt) {
    const std::optional<fs::path> home = fs::path("/home/user");
    const SourceTexts texts =
        relative_source_path("/work", home, false, "/home/user/Pictures/cat.png", std::nullopt);
    EXPECT_EQ(texts, (SourceTexts{"~/Pictures/cat.png", "~/Pictures/cat.png"}));
    // Without a home folder the same source is two steps up from /work/a.
    EXPECT_EQ(relative_source_path("/work/a", std::nullopt, false, "/home/cat.png", std::nullopt),
              (SourceTexts{"../../home/cat.png", "/home/cat.png"}));
}

TEST(RelativeSourcePath, SecondCandidateAndRecoveryCopies) {
    const std::optional<fs::path> home = fs::path("/home/user");
    const fs::path project = "/home/user/C64/proj";
    EXPECT_EQ(relative_source_path(project, home, false, "/home/user/C64/proj/cat.png",
                                   fs::path("/home/user/old/cat.png")),
              (SourceTexts{"cat.png", "~/old/cat.png"}));
    EXPECT_EQ(relative_source_path(project, home, true, "/home/user/C64/proj/./cat.png", std::nullopt),
              (SourceTexts{"/home/user/C64/proj/cat.png", "/home/user/C64/proj/cat.png"}));
    EXPECT_EQ(relative_source_path(project, home, true, "/home/user/cat.png",
                                   fs::path("/elsewhere/cat.png")),
              (SourceTexts{"/home/user/cat.png", "/elsewhere/cat.png"}));
}

TEST(ResolveSourcePath, HomeTextsAndFolderTexts) {
    const std::optional<fs::path> home = fs::path("/home/user");
    EXPECT_EQ(resolve_source_path("~/Pictures/cat.png", "/p", home), "/home/user/Pictures/cat.png");
    EXPECT_EQ(resolve_source_path("~/Pictures/cat.png", "/p", std::nullopt), "/p/~/Pictures/cat.png");
    EXPECT_EQ(resolve_source_path("~", "/p", home), "/p/~");
    EXPECT_EQ(resolve_source_path("../cat.png", "/p/q", home), "/p/q/../cat.png");
    EXPECT_EQ(resolve_source_path("/abs/cat.png", "/p", home), "/abs/cat.png");
    EXPECT_EQ(resolve_source_path("cat.png", ".", home), "./cat.png");
}

TEST(HomeFolder, TakesTheProfileVariableFirst) {
    const char* old_profile = std::getenv("USERPROFILE");
    const std::string saved = old_profile ? old_profile : "";
    setenv("USERPROFILE", "/profiles/me", 1);
    EXPECT_EQ(home_folder(), fs::path("/profiles/me"));
    setenv("USERPROFILE", "", 1);
    const char* home = std::getenv("HOME");
    if (home && *home) {
        EXPECT_EQ(home_folder(), fs::path(home));
    }
    if (old_profile) setenv("USERPROFILE", saved.c_str(), 1);
    else unsetenv("USERPROFILE");
}

}  // namespace
}  // namespace zentaril
