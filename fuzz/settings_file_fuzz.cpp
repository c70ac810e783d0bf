// libFuzzer target over the settings readers: the settings record read from
// text, and the command line's --settings road (read_settings_file), which
// takes a project, an exported PNG or a JSON object of settings, read from a
// file in memory.
//
// Besides not crashing at any nesting, every input must keep these promises:
// - a refusal of the command line's road is a sentence naming the option;
// - a JSON object it takes lies over the default settings as settings that
//   read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/settings_file.h"
#include "core/settings/json_read.h"
#include "core/settings/settings_read.h"
#include "core/settings/settings_value.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)zentaril::read_json_text<zentaril::Settings>(text);

    const zentaril_fuzz::MemoryFile file({data, size});
    const auto read = zentaril_api::read_settings_file(file.path());
    if (!read) {
        if (!read.error().starts_with("--settings ")) std::abort();
        return 0;
    }
    if (read->overlay) {
        nlohmann::json whole = zentaril::settings_to_value(zentaril::default_settings());
        zentaril_api::lay_settings_over(whole, *read->overlay);
        if (!zentaril::settings_from_value(whole)) std::abort();
    }
    return 0;
}
