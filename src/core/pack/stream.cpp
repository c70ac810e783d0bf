#include "core/pack/stream.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <limits>

namespace zentaril {

namespace {

// A gap shorter than this costs less stored as zeros than skipped.
constexpr size_t min_gap = 8;
// How many earlier places with the same two bytes the search tries.
constexpr int chain_depth = 192;
// A match this long is taken at once: the places inside it are not parsed.
constexpr uint32_t take_at_once = 384;
// Match lengths tried one by one; a longer match is tried at this many
// lengths above the previous candidate's and at its full length.
constexpr uint32_t lengths_tried = 160;
// The gamma numbers in the place of a distance's high byte + 1 that mark a
// skip and the end.
constexpr uint32_t skip_high = 256;
constexpr uint32_t end_high = 255;

uint32_t gamma_bits(uint32_t n) { return 2 * uint32_t(std::bit_width(n)) - 1; }

uint32_t new_match_bits(uint32_t distance, uint32_t length) {
    return gamma_bits(((distance - 1) >> 8) + 1) + 8 + gamma_bits(length - 1);
}

constexpr uint64_t infinite = std::numeric_limits<uint64_t>::max();

enum class Kind : uint8_t { none, start, literal, rep, fresh, skip };

// The cheapest way found to reach a place in one of two states: the last
// token a literal run (L) or a match or skip (M).
struct Arrival {
    uint64_t cost = infinite;
    uint32_t from = 0;
    uint32_t length = 0;    // the token's length (literal: the run so far)
    uint32_t distance = 0;  // the match's distance
    uint32_t rep = 0;       // the last distance at this place
    Kind kind = Kind::none;
    bool from_literal = false;
};

void relax(Arrival& to, uint64_t cost, uint32_t from, bool from_literal, Kind kind,
           uint32_t length, uint32_t distance, uint32_t rep) {
    if (cost >= to.cost) return;
    to = Arrival{cost, from, length, distance, rep, kind, from_literal};
}

class BitWriter {
public:
    void bit(uint32_t b) {
        if (used_ == 8) {
            at_ = out_.size();
            out_.push_back(0);
            used_ = 0;
        }
        if (b) out_[at_] = uint8_t(out_[at_] | (0x80 >> used_));
        ++used_;
    }
    void gamma(uint32_t n) {
        for (int k = int(std::bit_width(n)) - 2; k >= 0; --k) {
            bit(0);
            bit((n >> k) & 1);
        }
        bit(1);
    }
    void byte(uint8_t b) { out_.push_back(b); }
    std::vector<uint8_t> take() { return std::move(out_); }

private:
    std::vector<uint8_t> out_;
    size_t at_ = 0;
    int used_ = 8;
};

struct Token {
    Kind kind;
    uint32_t at;
    uint32_t length;
    uint32_t distance;
};

}  // namespace

std::vector<uint8_t> encode_stream(std::span<const uint8_t> memory,
                                   std::span<const uint8_t> care_in, uint32_t speed) {
    const uint32_t n = uint32_t(memory.size());
    // What a token costs: its bits in the stream, and with `speed` the
    // cycles the unpacker spends on it. A bit read through the bit byte
    // takes about 15 cycles (with the refill and the stream's move), a whole
    // byte 16 for the move; the copying of each unpacked byte is the same
    // whatever the parse and is left out.
    // A bit weighs 256 against a cycle's `speed`.
    const uint64_t bit_weight = 256 + 15 * uint64_t(speed);
    const uint64_t byte_weight = 8 * 256 + 16 * uint64_t(speed);
    auto price = [&](uint64_t bits, uint64_t bytes, uint64_t cycles) {
        return bits * bit_weight + bytes * byte_weight + cycles * speed;
    };
    // Gaps too short to skip are stored like any other bytes.
    std::vector<uint8_t> care(care_in.begin(), care_in.end());
    for (uint32_t i = 0; i < n;) {
        if (care[i]) {
            ++i;
            continue;
        }
        uint32_t j = i;
        while (j < n && !care[j]) ++j;
        if (j - i < min_gap) std::fill(care.begin() + i, care.begin() + j, uint8_t(1));
        i = j;
    }
    // Where the stored stretch that holds each place ends.
    std::vector<uint32_t> stretch_end(n + 1, n);
    for (uint32_t i = n; i-- > 0;) stretch_end[i] = care[i] ? (i + 1 < n && care[i + 1] ? stretch_end[i + 1] : i + 1) : i;

    std::vector<int32_t> head(65536, -1);
    std::vector<int32_t> prev(n, -1);
    auto key = [&](uint32_t i) { return uint32_t(memory[i]) | uint32_t(memory[i + 1]) << 8; };
    auto match_length = [&](uint32_t i, uint32_t p, uint32_t cap) {
        uint32_t k = 0;
        while (k < cap && memory[i + k] == memory[p + k] && care[p + k]) ++k;
        return k;
    };

    std::vector<Arrival> lit(n + 1), mat(n + 1);
    mat[0].cost = 0;
    mat[0].kind = Kind::start;
    struct Candidate {
        uint32_t distance;
        uint32_t length;
    };
    std::vector<Candidate> candidates;
    candidates.reserve(64);
    uint32_t next_parsed = 0;
    uint32_t inserted = 0;
    auto insert_up_to = [&](uint32_t limit) {
        for (; inserted < limit && inserted + 1 < n; ++inserted) {
            if (!care[inserted] || !care[inserted + 1]) continue;
            const uint32_t k = key(inserted);
            prev[inserted] = head[k];
            head[k] = int32_t(inserted);
        }
    };

    for (uint32_t i = 0; i < n; ++i) {
        const Arrival& L = lit[i];
        const Arrival& M = mat[i];
        if (L.cost == infinite && M.cost == infinite) continue;
        if (i < next_parsed) continue;
        if (!care[i]) {
            // A gap: skipped, never written, whatever the state.
            uint32_t j = i;
            while (j < n && !care[j] && j - i < stream_max_length) ++j;
            const bool l_cheaper = L.cost < M.cost;
            const uint64_t base = std::min(L.cost, M.cost);
            const uint32_t rep = l_cheaper ? L.rep : M.rep;
            relax(mat[j], base + price(1 + gamma_bits(skip_high) + gamma_bits(j - i), 0, 60), i,
                  l_cheaper, Kind::skip, j - i, 0, rep);
            continue;
        }
        insert_up_to(i);
        const uint32_t cap = std::min(stretch_end[i] - i, stream_max_length);

        // Literals: a new run after a match (or at the start), or one more.
        if (M.cost != infinite) {
            const uint32_t flag = M.kind == Kind::start ? 0 : 1;
            relax(lit[i + 1], M.cost + price(flag + gamma_bits(1), 1, 45), i, false, Kind::literal, 1, 0,
                  M.rep);
        }
        if (L.cost != infinite && L.length < stream_max_length)
            relax(lit[i + 1],
                  L.cost + price(gamma_bits(L.length + 1) - gamma_bits(L.length), 1,
                                 L.length == 1 ? 55 : 0),
                  i,
                  true, Kind::literal, L.length + 1, 0, L.rep);

        uint32_t longest = 0;
        // A match at the last distance, right after literals.
        if (L.cost != infinite && L.rep != 0 && L.rep <= i) {
            const uint32_t len = match_length(i, i - L.rep, cap);
            longest = len;
            for (uint32_t l = 1; l <= len; ++l) {
                if (l > lengths_tried && l != len) continue;
                relax(mat[i + l], L.cost + price(1 + gamma_bits(l), 0, 80), i, true, Kind::rep, l,
                      L.rep, L.rep);
            }
        }
        // Matches at new distances: the nearest place for each longer length.
        if (M.kind != Kind::start && cap >= 2 && i + 1 < n) {
            candidates.clear();
            uint32_t best = 1;
            int depth = 0;
            for (int32_t p = head[key(i)]; p >= 0 && depth < chain_depth; p = prev[p], ++depth) {
                const uint32_t distance = i - uint32_t(p);
                if (distance > stream_max_distance) break;
                if (memory[uint32_t(p) + std::min(best, cap - 1)] !=
                    memory[i + std::min(best, cap - 1)])
                    continue;
                const uint32_t len = match_length(i, uint32_t(p), cap);
                if (len > best) {
                    candidates.push_back({distance, len});
                    best = len;
                    if (len == cap) break;
                }
            }
            const bool l_cheaper = L.cost < M.cost;
            const uint64_t base = std::min(L.cost, M.cost);
            auto new_match_price = [&](uint32_t distance, uint32_t length) {
                return price(1 + new_match_bits(distance, length) - 8, 1,
                             90 + (distance > 256 ? 40 : 0) + (length > 2 ? 50 : 0));
            };
            uint32_t shorter = 1;
            for (const Candidate& c : candidates) {
                for (uint32_t l = shorter + 1; l <= c.length; ++l) {
                    if (l > shorter + lengths_tried && l != c.length) continue;
                    relax(mat[i + l], base + new_match_price(c.distance, l), i, l_cheaper,
                          Kind::fresh, l, c.distance, c.distance);
                }
                shorter = c.length;
            }
            longest = std::max(longest, best);
        }
        if (longest >= take_at_once) next_parsed = i + longest;
    }

    // The cheapest arrival at the end, followed back to the start.
    std::vector<Token> tokens;
    bool in_literal = lit[n].cost < mat[n].cost;
    uint32_t at = n;
    while (at > 0) {
        const Arrival& a = in_literal ? lit[at] : mat[at];
        if (a.kind == Kind::literal) {
            tokens.push_back({Kind::literal, at - a.length, a.length, 0});
            // Walk back over the whole run at once.
            uint32_t start = at - a.length;
            const Arrival& before = lit[start + 1];
            (void)before;
            // The run's first byte came from a match state.
            at = start;
            in_literal = false;
            continue;
        }
        tokens.push_back({a.kind, a.from, a.length, a.distance});
        in_literal = a.from_literal;
        at = a.from;
    }
    std::reverse(tokens.begin(), tokens.end());

    BitWriter w;
    Kind last = Kind::start;
    for (const Token& t : tokens) {
        switch (t.kind) {
            case Kind::literal:
                if (last != Kind::start) w.bit(0);
                w.gamma(t.length);
                for (uint32_t k = 0; k < t.length; ++k) w.byte(memory[t.at + k]);
                break;
            case Kind::rep:
                w.bit(0);
                w.gamma(t.length);
                break;
            case Kind::fresh: {
                w.bit(1);
                const uint32_t d = t.distance - 1;
                w.gamma((d >> 8) + 1);
                w.byte(uint8_t(d & 0xFF));
                w.gamma(t.length - 1);
                break;
            }
            case Kind::skip:
                w.bit(1);
                w.gamma(skip_high);
                w.gamma(t.length);
                break;
            default: break;
        }
        last = t.kind;
    }
    w.bit(1);
    w.gamma(end_high);
    return w.take();
}

namespace {

// The decoder's state; each step answers false with the reason in `error`.
struct Decoder {
    std::span<const uint8_t> stream;
    DecodedStream out;
    uint32_t capacity = 0;
    size_t read = 0;
    uint8_t bits = 0;
    int left = 0;
    uint32_t dst = 0;
    int64_t lowest = 0;
    const char* error = nullptr;

    bool fail(const char* why) {
        error = why;
        return false;
    }
    bool byte(uint8_t& b) {
        if (read >= stream.size()) return fail("its stream ends too soon");
        b = stream[read++];
        return true;
    }
    bool bit(uint32_t& v) {
        if (left == 0) {
            if (!byte(bits)) return false;
            left = 8;
        }
        v = bits >> 7;
        bits = uint8_t(bits << 1);
        --left;
        return true;
    }
    bool gamma(uint32_t& v) {
        v = 1;
        for (;;) {
            uint32_t stop = 0, b = 0;
            if (!bit(stop)) return false;
            if (stop) return true;
            if (!bit(b)) return false;
            v = v << 1 | b;
            if (v > 0x7FFF) return fail("it holds a number too large for the unpacker");
        }
    }
    bool put(uint8_t value) {
        if (dst >= capacity) return fail("it writes past the end of memory");
        out.memory[dst] = value;
        out.written[dst] = 1;
        lowest = std::max<int64_t>(lowest, int64_t(0x0801 + dst) - int64_t(read) + 1);
        ++dst;
        return true;
    }
    bool copy(uint32_t distance, uint32_t length) {
        if (distance > dst) return fail("it copies from before the program's start");
        for (uint32_t k = 0; k < length; ++k) {
            const uint32_t from = dst - distance;
            if (!out.written[from]) return fail("it copies from memory it never wrote");
            if (!put(out.memory[from])) return false;
        }
        return true;
    }
    bool run() {
        uint32_t rep = 0;
        bool after_literal = true;
        // The first literal run has no flag before it.
        bool first = true;
        for (;;) {
            uint32_t flag = 0;
            if (!first && !bit(flag)) return false;
            if (first || (!after_literal && flag == 0)) {
                first = false;
                uint32_t count = 0;
                if (!gamma(count)) return false;
                for (uint32_t k = 0; k < count; ++k) {
                    uint8_t b = 0;
                    if (!byte(b) || !put(b)) return false;
                }
                after_literal = true;
                continue;
            }
            uint32_t n = 0;
            if (after_literal && flag == 0) {
                if (!gamma(n)) return false;
                if (rep == 0) return fail("it repeats a distance before it gave one");
                if (!copy(rep, n)) return false;
                after_literal = false;
                continue;
            }
            if (!gamma(n)) return false;
            if (n > skip_high) return fail("it holds a distance out of range");
            if (n == end_high) break;
            if (n == skip_high) {
                uint32_t count = 0;
                if (!gamma(count)) return false;
                if (dst + count > capacity) return fail("it skips past the end of memory");
                dst += count;
                after_literal = false;
                continue;
            }
            uint8_t low = 0;
            uint32_t length = 0;
            if (!byte(low) || !gamma(length)) return false;
            rep = ((n - 1) << 8 | low) + 1;
            if (!copy(rep, length + 1)) return false;
            after_literal = false;
        }
        if (read != stream.size()) return fail("bytes follow its end mark");
        return true;
    }
};

}  // namespace

Result<DecodedStream> decode_stream(std::span<const uint8_t> stream, uint32_t output_end) {
    Decoder d;
    d.stream = stream;
    d.capacity = output_end > 0x0801 ? output_end - 0x0801 : 0;
    d.out.memory.assign(d.capacity, 0);
    d.out.written.assign(d.capacity, 0);
    if (!d.run()) return std::unexpected(std::string(d.error));
    d.out.memory.resize(d.dst);
    d.out.written.resize(d.dst);
    d.out.min_stream_address = uint32_t(d.lowest);
    return std::move(d.out);
}

}  // namespace zentaril
