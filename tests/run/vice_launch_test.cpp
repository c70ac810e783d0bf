#include "run/vice_launch.h"

#include <gtest/gtest.h>

namespace zentaril {
namespace {

TEST(ViceLaunch, ArgumentsForEachMachine) {
    using Args = std::vector<std::string>;
    const ViceLaunch pal{"/usr/bin/x64sc", 6564, false, false};
    EXPECT_EQ(vice_arguments(pal, "/run/zentaril-run/show-7-0.prg"),
              (Args{"+saveres", "+confirmonexit", "-model", "pal", "-kernal", "kernal-901227-03.bin", "-basic",
                    "basic-901226-01.bin", "-chargen", "chargen-901225-01.bin", "-binarymonitor",
                    "-binarymonitoraddress", "ip4://127.0.0.1:6564", "-autostartprgmode", "1", "-autostart-warp",
                    "-autostart", "/run/zentaril-run/show-7-0.prg"}));
    const ViceLaunch scpu_ntsc{"/usr/bin/xscpu64", 6565, true, true};
    EXPECT_EQ(vice_arguments(scpu_ntsc, "p.prg"),
              (Args{"+saveres", "+confirmonexit", "-model", "ntsc", "-scpu64", "scpu64", "-chargen",
                    "chargen-901225-01.bin", "-binarymonitor", "-binarymonitoraddress", "ip4://127.0.0.1:6565",
                    "-autostartprgmode", "1", "-autostart-warp", "-autostart", "p.prg"}));
    const ViceLaunch scpu_pal{"/usr/bin/xscpu64", 6565, false, true};
    EXPECT_EQ(vice_arguments(scpu_pal, "p.prg")[3], "c64");
}

TEST(ViceLaunch, WindowsQuoting) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"C:\\My Files\\", "\"C:\\My Files\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
        {"back\\slash", "back\\slash"},
        {"tab\there", "\"tab\there\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(quote_argument(c.in), c.out);
    }
    EXPECT_EQ(join_command_line("C:/Program Files/VICE/x64sc.exe", {"-model", "pal", ""}),
              "\"C:/Program Files/VICE/x64sc.exe\" -model pal \"\"");
}

}  // namespace
}  // namespace zentaril
