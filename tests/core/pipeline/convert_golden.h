#pragma once
// The settings of the golden conversion test and the hash each gave before
// the solvers' speed work. A row left out of the sanitizer build ("heavy")
// is one whose conversion takes long there; the rows kept cover every solver.
#include <cstdint>
#include <optional>

#include "core/settings/enums.h"

namespace zentaril::golden {

struct Row {
    Format format;
    DitherMethod method;
    Quality quality;
    uint8_t photo;  // which test photograph
    std::optional<float> strength;
    std::optional<float> edges;
    std::optional<uint64_t> limit;
    std::optional<Filter> filter;
    bool heavy;    // left out of the sanitizer build
    bool threads;  // also converted at one thread
    uint64_t hash;
};

using F = Format;
using M = DitherMethod;
using Q = Quality;
constexpr std::nullopt_t no = std::nullopt;

// clang-format off
inline const Row rows[] = {
    {F::koala, M::none, Q::fast, 0, no, no, no, no, false, false, 0x382f58cb10bb5f3full},
    {F::koala, M::bayer2, Q::fast, 0, no, no, no, no, false, false, 0xb3fe1557315f7d1bull},
    {F::koala, M::bayer4, Q::fast, 0, no, no, no, no, false, false, 0xa35b8f2f04783305ull},
    {F::koala, M::bayer8, Q::fast, 0, no, no, no, no, false, false, 0xd1ff2d61bfdc46afull},
    {F::koala, M::blue, Q::fast, 0, no, no, no, no, false, false, 0x3bc78f4c0225ec41ull},
    {F::koala, M::pair2, Q::fast, 0, no, no, no, no, false, true, 0xcb17176601cd25fbull},
    {F::koala, M::pair4, Q::fast, 0, no, no, no, no, false, false, 0x1fee742d1021f0faull},
    {F::koala, M::floyd, Q::fast, 0, no, no, no, no, false, true, 0x8d3bd1750232ec09ull},
    {F::koala, M::atkinson, Q::fast, 0, no, no, no, no, false, false, 0x72e6e54e0c0ea791ull},
    {F::koala, M::sierra, Q::fast, 0, no, no, no, no, false, false, 0xc775201673c1bc00ull},
    {F::koala, M::jjn, Q::fast, 0, no, no, no, no, false, false, 0x2c06f08a8a9392a0ull},
    {F::koala, M::stucki, Q::fast, 0, no, no, no, no, false, false, 0xa2e21ef56d877f17ull},
    {F::koala, M::burkes, Q::fast, 0, no, no, no, no, false, false, 0x86249c2d1281a688ull},
    {F::koala, M::sierra3, Q::fast, 0, no, no, no, no, false, false, 0xb10374cf6cbe8d81ull},
    {F::koala, M::sierra2, Q::fast, 0, no, no, no, no, false, false, 0xd8f3777abc65763eull},
    {F::koala, M::pair2, Q::fast, 1, no, no, no, no, false, false, 0xd2c421d4f543e82full},
    {F::koala, M::floyd, Q::fast, 1, no, no, no, no, false, false, 0xd0c0d0064579db43ull},
    {F::koala, M::bayer8, Q::fast, 0, 0.5f, no, no, no, false, false, 0xbf4ba0949ea846a3ull},
    {F::koala, M::floyd, Q::fast, 0, 0.5f, no, no, no, false, false, 0x4ee082a3669c5796ull},
    {F::koala, M::bayer4, Q::fast, 0, no, 0.6f, no, no, false, false, 0x436b0dc047b8a8cdull},
    {F::koala, M::pair2, Q::fast, 0, no, no, no, Filter::majority, false, false, 0x341bb236ac0218feull},
    {F::koala, M::pair2, Q::fast, 1, no, no, no, Filter::box, false, false, 0xb1f5aaa774035056ull},
    {F::hires, M::none, Q::fast, 0, no, no, no, no, false, false, 0xd3e246972c3ae4a7ull},
    {F::hires, M::bayer2, Q::fast, 0, no, no, no, no, false, false, 0xee75b3bfa0c7a72eull},
    {F::hires, M::bayer4, Q::fast, 0, no, no, no, no, false, false, 0x32625cbd528d6543ull},
    {F::hires, M::bayer8, Q::fast, 0, no, no, no, no, false, false, 0x2aaffea5091fbf37ull},
    {F::hires, M::blue, Q::fast, 0, no, no, no, no, false, false, 0xfdb7b63a5175186aull},
    {F::hires, M::pair2, Q::fast, 0, no, no, no, no, false, true, 0x55ce1fea1141acaaull},
    {F::hires, M::pair4, Q::fast, 0, no, no, no, no, false, false, 0xf76a56c605bc99c8ull},
    {F::hires, M::floyd, Q::fast, 0, no, no, no, no, false, true, 0x69ecbb44b4ad21dbull},
    {F::hires, M::atkinson, Q::fast, 0, no, no, no, no, false, false, 0x42253c126731b63eull},
    {F::hires, M::sierra, Q::fast, 0, no, no, no, no, false, false, 0xb197ac53dcf7d142ull},
    {F::hires, M::jjn, Q::fast, 0, no, no, no, no, false, false, 0xaec262327fd6c5d6ull},
    {F::hires, M::stucki, Q::fast, 0, no, no, no, no, false, false, 0xa81136c0bac08ec0ull},
    {F::hires, M::burkes, Q::fast, 0, no, no, no, no, false, false, 0x8ff13db4efd0ea19ull},
    {F::hires, M::sierra3, Q::fast, 0, no, no, no, no, false, false, 0x1f68316ab0d3a8d4ull},
    {F::hires, M::sierra2, Q::fast, 0, no, no, no, no, false, false, 0x666dbb904261a6c7ull},
    {F::hires, M::pair2, Q::fast, 1, no, no, no, no, false, false, 0x863c67d4b371f4f7ull},
    {F::hires, M::floyd, Q::fast, 1, no, no, no, no, false, false, 0xca3aaaf00070c29bull},
    {F::hires, M::bayer8, Q::fast, 0, 0.5f, no, no, no, false, false, 0x59bb3c3380912075ull},
    {F::hires, M::floyd, Q::fast, 0, 0.5f, no, no, no, false, false, 0xbe4411dd1dcd77caull},
    {F::hires, M::bayer4, Q::fast, 0, no, 0.6f, no, no, false, false, 0xf5712d5225de5bf8ull},
    {F::hires, M::pair2, Q::fast, 0, no, no, no, Filter::majority, false, false, 0x123cb943c91c5067ull},
    {F::hires, M::pair2, Q::fast, 1, no, no, no, Filter::box, false, false, 0x9c4192d89b4b9b71ull},
    {F::hires16, M::none, Q::fast, 0, no, no, no, no, false, false, 0x1f18db8056b5afe7ull},
    {F::hires16, M::bayer4, Q::fast, 0, no, no, no, no, false, false, 0xa875360b10da255eull},
    {F::hires16, M::pair2, Q::fast, 0, no, no, no, no, false, false, 0xd732700c4ee4c567ull},
    {F::hires16, M::floyd, Q::fast, 0, no, no, no, no, false, true, 0x15243280e468253eull},
    {F::chunky160, M::none, Q::fast, 0, no, no, no, no, false, false, 0xaac46da0468e7e41ull},
    {F::chunky160, M::bayer4, Q::fast, 0, no, no, no, no, false, false, 0xd938d2527ea9d7a3ull},
    {F::chunky160, M::pair2, Q::fast, 0, no, no, no, no, false, false, 0xc4526297a24ae2bbull},
    {F::chunky160, M::floyd, Q::fast, 0, no, no, no, no, false, true, 0x7697848fb462c4a6ull},
    {F::chunky80, M::none, Q::fast, 0, no, no, no, no, false, false, 0x12b5369120879d69ull},
    {F::chunky80, M::bayer4, Q::fast, 0, no, no, no, no, false, false, 0xbc14a46e9f4b0601ull},
    {F::chunky80, M::pair2, Q::fast, 0, no, no, no, no, false, false, 0x305ef4e64f31b399ull},
    {F::chunky80, M::floyd, Q::fast, 0, no, no, no, no, false, true, 0x8610201a2dc9c0b8ull},
    {F::hireschars, M::pair2, Q::fast, 0, no, no, no, no, false, true, 0xaf66ca28c44015e6ull},
    {F::hireschars, M::none, Q::fast, 0, no, no, no, no, true, false, 0xa86bda66b64573aeull},
    {F::hireschars, M::floyd, Q::fast, 0, no, no, no, no, true, false, 0xb76398bbb0cf2360ull},
    {F::hireschars, M::pair2, Q::fast, 1, no, no, no, no, true, false, 0x5bd00ce905b2d564ull},
    {F::mcchars, M::pair2, Q::fast, 0, no, no, no, no, false, true, 0x5112c25accd7f245ull},
    {F::mcchars, M::none, Q::fast, 0, no, no, no, no, true, false, 0x61197a34f3c42587ull},
    {F::mcchars, M::floyd, Q::fast, 0, no, no, no, no, true, false, 0x49d69d20c559c6bdull},
    {F::mcchars, M::pair2, Q::fast, 1, no, no, no, no, true, false, 0x212ac1abdae8859bull},
    {F::ecmchars, M::pair2, Q::fast, 0, no, no, no, no, false, true, 0xaf15056fdd834ba9ull},
    {F::ecmchars, M::none, Q::fast, 0, no, no, no, no, true, false, 0x406280018ad1a56aull},
    {F::ecmchars, M::floyd, Q::fast, 0, no, no, no, no, true, false, 0x2ec66e5ff22d19aeull},
    {F::ecmchars, M::pair2, Q::fast, 1, no, no, no, no, true, false, 0xf6395efe7fcf8884ull},
    {F::hireschars, M::pair2, Q::fast, 0, no, no, 64, no, true, false, 0xd5b7b2a685abdddaull},
    {F::mcchars, M::bayer4, Q::fast, 0, no, no, 96, no, true, false, 0x687221ad71f7b0a2ull},
    {F::afli, M::pair2, Q::fast, 0, no, no, no, no, true, true, 0x4803fff012047df9ull},
    {F::afli, M::floyd, Q::fast, 0, no, no, no, no, true, false, 0x03e06c650777282full},
    {F::fli, M::pair2, Q::fast, 0, no, no, no, no, true, true, 0x7efba53d5086016full},
    {F::fli, M::floyd, Q::fast, 0, no, no, no, no, true, false, 0x112d1c934dc8dee7ull},
    {F::koala, M::pair2, Q::best, 0, no, no, no, no, true, false, 0xf8ae47cac65edb0full},
    {F::koala, M::floyd, Q::best, 0, no, no, no, no, true, true, 0xf5c90a60aa677983ull},
    {F::koala, M::bayer4, Q::best, 0, no, no, no, no, true, false, 0x809fcc0101471b6full},
    {F::koala, M::pair2, Q::best, 1, no, no, no, no, true, false, 0xce92863c5845b4c5ull},
    {F::hires, M::pair2, Q::best, 0, no, no, no, no, true, false, 0x1c0e2bbf8f846fd4ull},
    {F::hires, M::atkinson, Q::best, 0, no, no, no, no, true, false, 0x6d44458b7e9f4a04ull},
    {F::hires, M::bayer8, Q::best, 0, no, no, no, no, true, false, 0x88ab382dbbd3da02ull},
    {F::afli, M::pair2, Q::best, 0, no, no, no, no, true, false, 0xd39aff3c8ae88090ull},
    {F::fli, M::floyd, Q::best, 0, no, no, no, no, true, false, 0x302329061005b640ull},
    {F::koalascpu, M::pair2, Q::best, 0, no, no, no, no, true, false, 0x3b05d311a84b35fcull},
    {F::koalafli, M::pair2, Q::best, 0, no, no, no, no, true, false, 0x4f63f8b566fcf026ull},
    {F::hiresfli, M::floyd, Q::best, 0, no, no, no, no, true, false, 0x16fc061d9872ed84ull},
};
// clang-format on

}  // namespace zentaril::golden
