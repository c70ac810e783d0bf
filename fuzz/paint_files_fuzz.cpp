// libFuzzer target over the paint programs' files (open_known_format). The
// first byte picks the extension. Besides not crashing, an opened picture
// holds exactly width x height colours 0-15.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/export/open_file.h"

namespace {

constexpr std::array<std::string_view, 12> extensions{"koa", "kla", "ocp", "mpic", "ipt", "art",
                                                       "aas", "dd",  "ddl", "hed",  "iph", "prg"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const auto opened = zentaril::open_known_format(extensions[data[0] % extensions.size()],
                                                    {data + 1, size - 1});
    if (!opened) return 0;
    if (opened->pixels.size() != opened->width * opened->height) std::abort();
    for (const uint8_t colour : opened->pixels)
        if (colour > 15) std::abort();
    return 0;
}
