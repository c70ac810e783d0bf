#include "python_peer.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "peer_tools.h"

namespace zentaril::testing {
namespace {

bool have_python() { return access("/usr/bin/python3", X_OK) == 0; }

// What a script gives through the program's one Python is what it gives
// run on its own: its output, its exit status, its streams where asked.
TEST(PythonPeer, ScriptsRunAsOnTheCommandLine) {
    if (!have_python()) GTEST_SKIP() << "no /usr/bin/python3";
    TempDir dir;
    write_text(dir / "input.txt", "abc");
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        PythonIo io;
        int status;
        std::string output;
    };
    const Case cases[] = {
        {"arguments", {"-c", "import sys; print(sys.argv)", "a b", "c"}, {}, 0, "['-c', 'a b', 'c']\n"},
        {"exit code", {"-c", "import sys; print('x'); sys.exit(3)"}, {}, 3 << 8, "x\n"},
        {"exit message", {"-c", "raise SystemExit('bad')"}, PythonIo().errors_in_output(), 1 << 8, "bad\n"},
        {"exception", {"-c", "raise ValueError('x')"}, PythonIo().errors_discarded(), 1 << 8, ""},
        {"errors kept apart", {"-c", "import sys; sys.stderr.write('e')"}, PythonIo().errors_discarded(), 0, ""},
        {"errors in output", {"-c", "import sys; sys.stderr.write('e')"}, PythonIo().errors_in_output(), 0, "e"},
        {"input file",
         {"-c", "import sys; print(sys.stdin.read().upper())"},
         PythonIo().reading(dir / "input.txt"),
         0,
         "ABC\n"},
        {"output file", {"-c", "print('to the file')"}, PythonIo().writing(dir / "out.txt"), 0, ""},
        {"binary output", {"-c", "import sys; sys.stdout.buffer.write(bytes([0, 10, 255]))"}, {}, 0,
         std::string("\0\n\xff", 3)},
        {"exit handlers", {"-c", "import atexit; atexit.register(print, 'at exit')"}, {}, 0, "at exit\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PythonRun run = run_python(c.argv, c.io);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.output, c.output);
    }
    EXPECT_EQ(read_text(dir / "out.txt"), "to the file\n");

    const PythonRun killed = run_python({"-c", "import os, signal; os.kill(os.getpid(), signal.SIGKILL)"});
    ASSERT_TRUE(WIFSIGNALED(killed.status)) << killed.status;
    EXPECT_EQ(WTERMSIG(killed.status), SIGKILL);
}

// A script file finds the modules beside it, runs as the main module and
// knows its own path, in the folder the program is in.
TEST(PythonPeer, ScriptFilesRunFromTheirFolder) {
    if (!have_python()) GTEST_SKIP() << "no /usr/bin/python3";
    TempDir dir;
    write_text(dir / "helper.py", "WORD = 'beside'\n");
    write_text(dir / "main.py",
               "import os, sys, helper\n"
               "if __name__ == '__main__':\n"
               "    print(helper.WORD, os.path.basename(__file__), sys.argv[1], os.getcwd())\n");
    const PythonRun run = run_python({(dir / "main.py").string(), "arg"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "beside main.py arg " + std::filesystem::current_path().string() + "\n");
}

// One script's changes to the interpreter do not reach the next one.
TEST(PythonPeer, EachScriptStartsFromAFreshState) {
    if (!have_python()) GTEST_SKIP() << "no /usr/bin/python3";
    ASSERT_EQ(run_python({"-c", "import json; json.left_behind = 1; print(1)"}).output, "1\n");
    EXPECT_EQ(run_python({"-c", "import json; print(hasattr(json, 'left_behind'))"}).output, "False\n");
}

TEST(PythonPeer, ImportsAnswerAsAScriptImportingThem) {
    if (!have_python()) GTEST_SKIP() << "no /usr/bin/python3";
    EXPECT_TRUE(python_imports({"json", "os.path"}));
    EXPECT_FALSE(python_imports({"json", "no_such_module_of_the_tests"}));
}

// Stand-ins for the peer that fail as a broken Python might: each must fail
// the test that asked with what went wrong, in time, and the next request
// starts a fresh peer.
TEST(PythonPeer, APeerThatFailsFailsTheTestThatAskedInTime) {
    if (!have_python()) GTEST_SKIP() << "no /usr/bin/python3";
    TempDir dir;
    // The first request of each stand-in is answered wrongly; the second,
    // by the fresh peer, rightly.
    const auto stand_in = [&](const std::string& name, const std::string& first_answer) {
        const auto path = dir / (name + ".py");
        write_text(path, "import os, sys, time\n"
                         "marker = sys.argv[0] + '.ran'\n"
                         "first = not os.path.exists(marker)\n"
                         "open(marker, 'w').close()\n"
                         "channel = os.fdopen(3, 'rb+', buffering=0)\n"
                         "while channel.readline():\n"
                         "    if first:\n" +
                             first_answer +
                             "    else:\n"
                             "        channel.write(b'0 3\\nok\\n')\n");
        return path;
    };
    struct Case {
        const char* name;
        std::string first_answer;
        const char* message;
    };
    const Case cases[] = {
        {"dies", "        sys.exit(0)\n", "The Python peer died before it answered \"-c pass\"."},
        {"garbage", "        channel.write(b'hello\\n')\n",
         "The Python peer's answer was not understood: \"hello\"."},
        {"hangs", "        time.sleep(30)\n", "The Python peer gave no answer in 0.5 seconds to \"-c pass\"."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PythonPeer peer(stand_in(c.name, c.first_answer), std::chrono::milliseconds(500));
        const auto start = std::chrono::steady_clock::now();
        PythonRun run;
        EXPECT_NONFATAL_FAILURE(run = peer.run({"-c", "pass"}, {}), c.message);
        EXPECT_EQ(run.status, -1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        const PythonRun again = peer.run({"-c", "pass"}, {});
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(again.output, "ok\n");
    }
}

}  // namespace
}  // namespace zentaril::testing
