#include "core/music/sid_sound.h"

#include <fmt/format.h>
#include <sidplayfp/SidConfig.h>
#include <sidplayfp/SidInfo.h>
#include <sidplayfp/SidTune.h>
#include <sidplayfp/SidTuneInfo.h>
#include <sidplayfp/builders/residfp.h>
#include <sidplayfp/sidplayfp.h>

#include <string>

namespace zentaril {
namespace {

constexpr uint32_t sample_rate = 44100;

void put_le(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

std::vector<uint8_t> wav_of(const std::vector<short>& samples) {
    const uint32_t data = uint32_t(samples.size() * 2);
    std::vector<uint8_t> out;
    out.reserve(44 + data);
    for (char c : std::string("RIFF")) out.push_back(uint8_t(c));
    put_le(out, 36 + data, 4);
    for (char c : std::string("WAVEfmt ")) out.push_back(uint8_t(c));
    put_le(out, 16, 4);
    put_le(out, 1, 2);  // PCM
    put_le(out, 1, 2);  // mono
    put_le(out, sample_rate, 4);
    put_le(out, sample_rate * 2, 4);
    put_le(out, 2, 2);
    put_le(out, 16, 2);
    for (char c : std::string("data")) out.push_back(uint8_t(c));
    put_le(out, data, 4);
    for (const short s : samples) put_le(out, uint16_t(s), 2);
    return out;
}

}  // namespace

Result<std::vector<uint8_t>> tune_sound_wav(std::span<const uint8_t> file, uint16_t song,
                                            unsigned seconds) {
    if (seconds < 1 || seconds > longest_tune_sound)
        return std::unexpected(fmt::format("a tune is heard for 1 to {} seconds, not {}",
                                           longest_tune_sound, seconds));
    // The library's own tune, not the reader's of the same name.
    ::SidTune tune(file.data(), uint_least32_t(file.size()));
    if (!tune.getStatus())
        return std::unexpected(fmt::format("the SID emulation can't read the tune: {}",
                                           tune.statusString()));
    const unsigned songs = tune.getInfo()->songs();
    if (song < 1 || song > songs)
        return std::unexpected(fmt::format("the tune has {} song{}; there is no song {}", songs,
                                           songs == 1 ? "" : "s", song));
    tune.selectSong(song);

    sidplayfp engine;
    ReSIDfpBuilder builder("zentaril");
    builder.create(engine.info().maxsids());
    if (!builder.getStatus())
        return std::unexpected(fmt::format("the SID emulation did not start: {}", builder.error()));
    SidConfig config;
    config.frequency = sample_rate;
    config.playback = SidConfig::MONO;
    config.samplingMethod = SidConfig::INTERPOLATE;
    config.sidEmulation = &builder;
    if (!engine.config(config))
        return std::unexpected(fmt::format("the SID emulation did not start: {}", engine.error()));
    if (!engine.load(&tune))
        return std::unexpected(fmt::format("the SID emulation can't play the tune: {}",
                                           engine.error()));
    std::vector<short> samples(size_t(sample_rate) * seconds);
    size_t done = 0;
    while (done < samples.size()) {
        const uint_least32_t want = uint_least32_t(std::min<size_t>(samples.size() - done, 4096));
        const uint_least32_t got = engine.play(samples.data() + done, want);
        if (got < want && !engine.isPlaying())
            return std::unexpected(fmt::format("the SID emulation stopped: {}", engine.error()));
        done += got;
        if (got == 0) break;
    }
    samples.resize(done);
    return wav_of(samples);
}

}  // namespace zentaril
