#include "core/music/sid_sound.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "test_tunes.h"

namespace zentaril {
namespace {

using namespace zentaril::testing;

uint32_t le(const std::vector<uint8_t>& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + size_t(i)];
    return v;
}

// The counting player's sawtooth, its pitch rising a step a frame, sounds:
// the WAV holds two seconds of loud samples.
TEST(TuneSound, RendersTheSongAsAWav) {
    const auto file = test_tune_psid({});
    const auto wav = tune_sound_wav(file, 2, 2);
    ASSERT_TRUE(wav) << wav.error();
    ASSERT_EQ(wav->size(), 44u + 2 * 44100 * 2);
    EXPECT_EQ(std::string(wav->begin(), wav->begin() + 4), "RIFF");
    EXPECT_EQ(std::string(wav->begin() + 8, wav->begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le(*wav, 22, 2), 1u);
    EXPECT_EQ(le(*wav, 24, 4), 44100u);
    EXPECT_EQ(le(*wav, 40, 4), 2u * 44100 * 2);
    int loud = 0;
    for (size_t at = 44; at < wav->size(); at += 2)
        if (std::abs(int16_t(le(*wav, at, 2))) > 2000) ++loud;
    EXPECT_GT(loud, 44100 / 4);
}

TEST(TuneSound, RefusesWhatItCantPlay) {
    const std::vector<uint8_t> junk = {'n', 'o', 't', ' ', 'a', ' ', 't', 'u', 'n', 'e'};
    struct Case { const char* name; std::vector<uint8_t> file; uint16_t song; unsigned seconds; const char* says; };
    const Case cases[] = {
        {"not a tune", junk, 1, 2, "can't read the tune"},
        {"song past the last", test_tune_psid({}), 3, 2, "the tune has 2 songs; there is no song 3"},
        {"no seconds", test_tune_psid({}), 1, 0, "1 to 60 seconds, not 0"},
        {"too long", test_tune_psid({}), 1, 61, "not 61"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto wav = tune_sound_wav(c.file, c.song, c.seconds);
        ASSERT_FALSE(wav);
        EXPECT_NE(wav.error().find(c.says), std::string::npos) << wav.error();
    }
}

}  // namespace
}  // namespace zentaril
