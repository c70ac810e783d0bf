#include "core/music/tune_play.h"

#include <fmt/format.h>

namespace zentaril {

Result<ViewerTune> viewer_tune(const SidTune& t, uint16_t song) {
    if (t.rsid)
        return std::unexpected(
            "the tune is an RSID file, which starts its own interrupts with the KERNAL in; the "
            "viewers play PSID tunes");
    if (t.mus())
        return std::unexpected(
            "the tune is Sidplayer music data, which needs a player of its own; the viewers play "
            "PSID tunes with their own code");
    if (t.play == 0)
        return std::unexpected(
            "the tune's play address is 0: its init installs an interrupt of its own, and a "
            "viewer calls the play from its own interrupt");
    if (song == 0 || song > t.songs)
        return std::unexpected(fmt::format("the tune has {} song{}; there is no song {}", t.songs,
                                           t.songs == 1 ? "" : "s", song));
    ViewerTune v;
    v.load = t.load;
    v.data = t.data;
    v.init = t.init;
    v.play = t.play;
    v.song = uint8_t(song - 1);
    v.cia = t.speed(song) == SidSpeed::cia;
    v.pal = t.clock == SidClock::pal || t.clock == SidClock::unknown;
    return v;
}

namespace {

// Runs until the pc reaches `stop`, at most `limit` cycles.
Result<bool> run_to(Emulator& e, uint16_t stop, uint64_t limit) {
    const uint64_t from = e.now();
    while (e.registers().pc != stop) {
        if (e.now() - from > limit) return false;
        if (auto stepped = e.step(); !stepped) return std::unexpected(std::move(stepped.error()));
    }
    return true;
}

// The play's calls as CIA 1's timer A interrupt makes them in the model,
// started as the viewer starts it (the latch the init leaves, forced in),
// the CPU idle between them: the worst and mean from the handler's jsr to
// the play's return. `stub` holds the handler at +14 and the idle loop at +5.
Result<TuneTime> measure_cia_calls(Emulator& e, uint16_t stub, uint64_t calls, uint64_t frame) {
    auto ram = e.ram();
    const uint16_t handler = uint16_t(stub + 14), call = uint16_t(handler + 3),
                   back = uint16_t(handler + 6);
    ram[0xFFFE] = uint8_t(handler);
    ram[0xFFFF] = uint8_t(handler >> 8);
    e.write(0xDC0D, 0x7F, e.now());
    (void)e.read(0xDC0D, e.now());
    e.write(0xDC0D, 0x81, e.now());
    e.write(0xDC0E, 0x11, e.now());
    const uint64_t latch = uint64_t(e.io()[0xC04] | e.io()[0xC05] << 8);
    e.registers().pc = uint16_t(stub + 5);
    e.registers().p = 0x20;
    e.registers().s = 0xF0;
    TuneTime time;
    uint64_t total = 0, from = 0, last = e.now();
    bool in_call = false;
    for (uint64_t done = 0; done < calls;) {
        const uint16_t pc = e.registers().pc;
        if (pc == call && !in_call) {
            in_call = true;
            from = e.now();
        } else if (pc == back && in_call) {
            in_call = false;
            const uint64_t took = e.now() - from;
            total += took;
            time.worst = std::max(time.worst, took);
            last = e.now();
            ++done;
        }
        if (in_call && e.now() - from > 2 * frame)
            return std::unexpected(fmt::format(
                "the tune's play did not return within two frames (its call {})", done + 1));
        if (!in_call && e.now() - last > 2 * (latch + 1) + frame)
            return std::unexpected(
                "CIA 1's timer A never called the tune's play: its init leaves the timer stopped "
                "or its latch too long");
        if (auto stepped = e.step(); !stepped) return std::unexpected(std::move(stepped.error()));
    }
    time.calls = calls;
    time.mean = calls == 0 ? 0 : total / calls;
    return time;
}

}  // namespace

Result<TuneTime> measure_tune(const ViewerTune& t, const VideoStandard& standard,
                              uint64_t calls) {
    Emulator e(standard);
    auto ram = e.ram();
    std::copy(t.data.begin(), t.data.end(), ram.begin() + t.load);
    ram[0x01] = 0x35;
    // The calling code lies outside the tune: in the page under $0300 when
    // the tune leaves it, else at the top of the memory.
    const uint16_t stub = t.load >= 0x0300 || t.end() < 0x0200 ? 0x0200 : 0xFF00;
    const uint8_t code[] = {0xA9, t.song,
                            0x20, uint8_t(t.init), uint8_t(t.init >> 8),
                            0x4C, uint8_t(stub + 5), uint8_t((stub + 5) >> 8),
                            0x20, uint8_t(t.play), uint8_t(t.play >> 8),
                            0x4C, uint8_t(stub + 11), uint8_t((stub + 11) >> 8),
                            // CIA 1's interrupt: the acknowledgement, the play.
                            0xAD, 0x0D, 0xDC,
                            0x20, uint8_t(t.play), uint8_t(t.play >> 8),
                            0x40};
    std::copy(std::begin(code), std::end(code), ram.begin() + stub);
    const bool ntsc_frames = standard.lines < 300;
    const uint16_t latch = ntsc_frames ? tune_cia_latch_ntsc : tune_cia_latch_pal;
    e.write(0xDC04, uint8_t(latch), e.now());
    e.write(0xDC05, uint8_t(latch >> 8), e.now());
    const uint64_t frame = standard.frame_cycles();

    TuneTime time;
    e.registers().pc = stub;
    e.registers().p = 0x24;
    const uint64_t init_from = e.now();
    auto done = run_to(e, uint16_t(stub + 5), 50 * frame);
    if (!done) return std::unexpected(std::move(done.error()));
    if (!*done) return std::unexpected("the tune's init did not return within 50 frames");
    time.init = e.now() - init_from - 2;  // from the jsr on, as the play's
    time.period = t.cia ? uint64_t(e.io()[0xC04] | e.io()[0xC05] << 8) + 1 : frame;

    if (t.cia) {
        auto timed = measure_cia_calls(e, stub, calls, frame);
        if (!timed) return std::unexpected(std::move(timed.error()));
        time.worst = timed->worst;
        time.mean = timed->mean;
        time.calls = calls;
        return time;
    }

    // The calls begin as the viewer's do: a few cycles into the interrupt's
    // line, the handler's own instructions before them.
    uint64_t at = (e.now() / frame + 1) * frame + tune_raster_line * standard.cycles_per_line + 30;
    uint64_t total = 0;
    for (uint64_t i = 0; i < calls; ++i) {
        e.skip_to(at);
        e.registers().pc = uint16_t(stub + 8);
        e.registers().p = 0x24;
        e.registers().s = 0xF0;
        const uint64_t from = e.now();
        auto returned = run_to(e, uint16_t(stub + 11), 2 * frame);
        if (!returned) return std::unexpected(std::move(returned.error()));
        if (!*returned)
            return std::unexpected(fmt::format(
                "the tune's play did not return within two frames (its call {})", i + 1));
        const uint64_t took = e.now() - from;
        total += took;
        time.worst = std::max(time.worst, took);
        at = std::max(at + time.period, e.now());
    }
    time.calls = calls;
    time.mean = calls == 0 ? 0 : total / calls;
    return time;
}

}  // namespace zentaril

namespace zentaril {

std::string cycles_text(uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

Result<void> check_tune_time(const TuneFit& fit, bool cia, std::string_view viewer) {
    struct Side { const VideoStandard* standard; const char* name; uint64_t left; const TuneTime* time; };
    const Side sides[] = {{&pal_6569, "PAL", fit.left_pal, &fit.pal},
                          {&ntsc_6567r8, "NTSC", fit.left_ntsc, &fit.ntsc}};
    for (const Side& s : sides) {
        const uint64_t frame = s.standard->frame_cycles();
        // A CIA tune is called more or less often than once a frame and has
        // the share of the frame's free time that its period is.
        const uint64_t room = cia ? s.left * std::min(s.time->period, frame) / frame : s.left;
        const uint64_t needs = s.time->worst + tune_interrupt_cycles;
        if (needs > room)
            return std::unexpected(fmt::format(
                "the tune's play takes up to {} cycles a call on {} ({} with its interrupt), and "
                "the {} viewer leaves {} {}",
                cycles_text(s.time->worst), s.name, cycles_text(needs), viewer, cycles_text(room),
                cia ? fmt::format("between two of its calls, {} cycles apart",
                                  cycles_text(s.time->period))
                    : std::string("a frame")));
    }
    return {};
}

Result<TuneFit> fit_tune_time(const ViewerTune& t, std::string_view viewer, uint64_t left_pal,
                              uint64_t left_ntsc, uint64_t calls) {
    TuneFit fit;
    fit.left_pal = left_pal;
    fit.left_ntsc = left_ntsc;
    for (const auto& [standard, time] : {std::pair{&pal_6569, &fit.pal}, std::pair{&ntsc_6567r8, &fit.ntsc}}) {
        auto measured = measure_tune(t, *standard, calls);
        if (!measured) return std::unexpected(std::move(measured.error()));
        *time = *measured;
    }
    if (auto checked = check_tune_time(fit, t.cia, viewer); !checked)
        return std::unexpected(std::move(checked.error()));
    return fit;
}

}  // namespace zentaril
