#include "api/recovery_commands.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>

#include "api/app.h"
#include "api/session_copy.h"
#include "core/base64.h"
#include "core/document/project_file.h"
#include "data_home.h"
#include "peer_tools.h"
#include "python_peer.h"
#include "platform/durable_write.h"
#include "platform/file_lock.h"
#include "app_calls.h"
#include "document_access.h"

namespace zentaril_api {
namespace {

using calls::failure;
using calls::ok;
using calls::paint;

namespace fs = std::filesystem;
using zentaril::testing::DataHome;
using zentaril::testing::read_text;
using zentaril::testing::write_text;

constexpr const char* gone = "That unsaved work isn't there any more.";

std::vector<std::string> listed_ids(App& app) {
    std::vector<std::string> ids;
    const Reply listed = ok(app, "recovery");
    for (const Json& copy : listed.json["copies"]) ids.push_back(copy["id"]);
    return ids;
}

// Writes an orphaned copy of a dirty document under `id`, as a crashed run
// would have left it, and gives its write time `age` in the past.
void leave_copy(const DataHome& home, const std::string& id, std::chrono::seconds age,
                const Json& meta = {{"edits", 0}, {"imported", nullptr}, {"path", nullptr}, {"source", nullptr}}) {
    fs::create_directories(home.recovery());
    zentaril::Document document(zentaril::Format::koala);
    const fs::path copy = home.recovery() / (id + ".zentaril");
    ASSERT_TRUE(zentaril::save_project_file(document, copy, meta, zentaril::write_file_durably));
    write_text(home.recovery() / (id + ".lock"), "");
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    timespec times[2] = {now, now};
    times[1].tv_sec -= age.count();
    ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
}

// A child process that holds the lock file at `path` until it is killed.
struct LockHolder {
    pid_t pid = -1;
    explicit LockHolder(const fs::path& path) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            auto fd = zentaril::open_lock_file(path, true);
            const char answer = fd && zentaril::try_lock_whole_file(*fd) ? 'y' : 'n';
            (void)!::write(ready[1], &answer, 1);
            for (;;) ::pause();
        }
        char answer = 0;
        (void)!::read(ready[0], &answer, 1);
        ::close(ready[0]);
        ::close(ready[1]);
        EXPECT_EQ(answer, 'y');
    }
    void release() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }
    ~LockHolder() { release(); }
};

TEST(Recovery, NothingIsWrittenUntilADirtyDocumentIsSaved) {
    DataHome home;
    App app;
    EXPECT_EQ(ok(app, "recovery").json, (Json{{"copies", Json::array()}}));
    EXPECT_EQ(ok(app, "autosave").json, (Json{{"saved", false}}));
    EXPECT_FALSE(fs::exists(home.folder()));

    fs::create_directories(home.recovery());
    EXPECT_EQ(ok(app, "recovery").json, (Json{{"copies", Json::array()}}));
}

TEST(Recovery, AnAutosaveWritesTheRunsCopyWhichOnlyOtherRunsWouldList) {
    DataHome home;
    App app;
    paint(app, 5, 2);
    EXPECT_EQ(ok(app, "autosave").json, (Json{{"saved", true}}));
    const fs::path copy = session_copy_path(app);
    EXPECT_EQ(copy, home.recovery() / (app.recovery_name() + ".zentaril"));
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_TRUE(fs::exists(home.recovery() / (app.recovery_name() + ".lock")));
    EXPECT_EQ(ok(app, "state").json["dirty"], true);
    EXPECT_EQ(zentaril::read_recovery_info(copy),
              (Json{{"edits", 1}, {"imported", nullptr}, {"path", nullptr}, {"source", nullptr}}));

    // Its own copy is never listed, recovered or discarded by id.
    EXPECT_TRUE(listed_ids(app).empty());
    EXPECT_EQ(failure(app, "recover", {{"id", app.recovery_name()}}), gone);
    EXPECT_EQ(failure(app, "discard_recovery", {{"id", app.recovery_name()}}), gone);
    // Another run in this very process sees the lock as held as well.
    App other;
    EXPECT_TRUE(listed_ids(other).empty());

    ok(app, "discard_recovery");
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(fs::exists(home.recovery() / (app.recovery_name() + ".lock")));
}

TEST(Recovery, PythonReadsAndRewritesTheCopyByteForByte) {
    if (!zentaril::testing::have_program("python3")) GTEST_SKIP() << "no python3";
    DataHome home;
    App app;
    paint(app, 0, 1);
    Raw::path(*app.lock_document()) = home.dir.path / "mine \xc3\xa9.zentaril";
    ok(app, "autosave");
    const fs::path out = home.dir.path / "python.json";
    const std::string script =
        "import json,sys; t=open(sys.argv[1],encoding='utf-8').read(); "
        "open(sys.argv[2],'w',encoding='utf-8',newline='').write("
        "json.dumps(json.loads(t),indent=2,ensure_ascii=False))";
    ASSERT_EQ(zentaril::testing::run_python_status({"-c", script, session_copy_path(app).string(), out.string()}),
              0);
    EXPECT_EQ(read_text(out), read_text(session_copy_path(app)));
}

TEST(Recovery, ListsOrphansNewestFirstWithTheirAge) {
    DataHome home;
    leave_copy(home, "1-1-1", std::chrono::seconds(59));
    leave_copy(home, "2-2-2", std::chrono::seconds(60));
    leave_copy(home, "3-3-3", std::chrono::seconds(-3600));
    write_text(home.recovery() / "mywork.zentaril", "{}");
    write_text(home.recovery() / "1-2-3.ZENTARIL", "{}");
    write_text(home.recovery() / "4-4-4.zentaril", "not a project");
    write_text(home.recovery() / "5-6-7.lock", "");
    App app;
    const Json copies = ok(app, "recovery").json["copies"];
    ASSERT_EQ(copies.size(), 4u);
    EXPECT_EQ(copies[0]["id"], "3-3-3");
    EXPECT_EQ(copies[0]["minutes_ago"], nullptr);
    // The damaged copy was written just now; its meta can't be read.
    EXPECT_EQ(copies[1]["id"], "4-4-4");
    EXPECT_EQ(copies[1]["meta"], nullptr);
    EXPECT_EQ(copies[2]["id"], "1-1-1");
    EXPECT_EQ(copies[2]["minutes_ago"], 0);
    EXPECT_EQ(copies[2]["meta"]["edits"], 0);
    EXPECT_EQ(copies[3]["id"], "2-2-2");
    EXPECT_EQ(copies[3]["minutes_ago"], 1);
    // A lock file without its copy is gone; those with one stay.
    EXPECT_FALSE(fs::exists(home.recovery() / "5-6-7.lock"));
    EXPECT_TRUE(fs::exists(home.recovery() / "1-1-1.lock"));
}

// Two programs side by side: the copy whose lock another process holds is
// neither listed, recovered nor deleted, until that process ends.
TEST(Recovery, ACopyLockedByAnotherProcessIsLeftAlone) {
    DataHome home;
    leave_copy(home, "9-9-9", std::chrono::seconds(5));
    App app;
    LockHolder holder(home.recovery() / "9-9-9.lock");
    EXPECT_TRUE(listed_ids(app).empty());
    EXPECT_EQ(failure(app, "recover", {{"id", "9-9-9"}}), gone);
    EXPECT_EQ(failure(app, "discard_recovery", {{"id", "9-9-9"}}), gone);
    EXPECT_TRUE(fs::exists(home.recovery() / "9-9-9.zentaril"));

    holder.release();
    EXPECT_EQ(listed_ids(app), std::vector<std::string>{"9-9-9"});
    EXPECT_EQ(ok(app, "discard_recovery", {{"id", "9-9-9"}}).json, Json::object());
    EXPECT_FALSE(fs::exists(home.recovery() / "9-9-9.zentaril"));
    EXPECT_FALSE(fs::exists(home.recovery() / "9-9-9.lock"));
}

TEST(Recovery, AnAutosaveRefusesWhenItsLockIsHeldElsewhere) {
    DataHome home;
    App app;
    fs::create_directories(home.recovery());
    LockHolder holder(home.recovery() / (app.recovery_name() + ".lock"));
    paint(app, 1, 1);
    EXPECT_EQ(failure(app, "autosave"), "Resource temporarily unavailable (os error 11)");
    EXPECT_FALSE(fs::exists(session_copy_path(app)));
    holder.release();
    EXPECT_EQ(ok(app, "autosave").json, (Json{{"saved", true}}));
}

// Drops this process's effective capabilities, so that even root is held to
// the file modes as any user is.
bool drop_effective_capabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (auto& set : data) set.effective = 0;
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Puts a tiny tmpfs over `folder` in a mount namespace of this process's
// own (in a user namespace too when not root) and fills it: a full disk no
// other process sees. Why it couldn't, or nothing.
std::optional<std::string> mount_full_disk(const fs::path& folder) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNS) != 0) return "no mount namespace";
    } else {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return "no user namespace";
        write_text("/proc/self/setgroups", "deny");
        write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "mounts can't be made private";
    if (::mount("zentaril-full", folder.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) return "no tmpfs";
    const int filler = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (filler < 0) return "the disk can't be filled";
    const std::vector<char> block(4096, 'x');
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    ::close(filler);
    return std::nullopt;
}

enum class Confinement { file_modes, full_disk };

// Autosaves a changed document in a child process that is held to the file
// modes, or whose data folder is on a full disk; the autosave's error,
// "saved", or "skip: " and why the child couldn't be confined so.
std::string autosave_in_child(const DataHome& home, Confinement confinement) {
    int answer_pipe[2];
    if (::pipe(answer_pipe) != 0) return "skip: no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(answer_pipe[0]);
        const std::string answer = [&]() -> std::string {
            if (confinement == Confinement::file_modes) {
                if (::geteuid() == 0 && !drop_effective_capabilities()) return "skip: capabilities can't be dropped";
            } else if (const auto why = mount_full_disk(home.dir.path)) {
                return "skip: " + *why;
            }
            App app;
            paint(app, 2, 3);
            const CommandResult saved = app.call("autosave", nullptr, {});
            return saved ? std::string("saved") : saved.error();
        }();
        (void)!::write(answer_pipe[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(answer_pipe[1]);
    std::string answer;
    char piece[512];
    for (ssize_t got; (got = ::read(answer_pipe[0], piece, sizeof piece)) > 0;) answer.append(piece, size_t(got));
    ::close(answer_pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return answer;
}

// An autosave that can't write says which folder and what to do, not just
// the system's word for it.
TEST(Recovery, AnAutosaveThatCantWriteNamesTheFolderAndWhatToDo) {
    const std::string read_only =
        ", so no copy of it can be made there (make the folder writable, or set XDG_DATA_HOME to a folder of your "
        "own).";
    {
        DataHome home;
        fs::create_directories(home.recovery());
        fs::permissions(home.recovery(), fs::perms::owner_read | fs::perms::owner_exec);
        const std::string answer = autosave_in_child(home, Confinement::file_modes);
        if (answer.starts_with("skip: ")) GTEST_SKIP() << answer;
        EXPECT_EQ(answer, "The unsaved work can't be kept: this user may not write in the folder " +
                              home.recovery().string() + read_only);
        EXPECT_TRUE(fs::is_empty(home.recovery()));
        fs::permissions(home.recovery(), fs::perms::owner_all);
    }
    {
        // The recovery folder is still to be made: the folder it would be
        // made in is the one named.
        DataHome home;
        fs::create_directories(home.folder());
        fs::permissions(home.folder(), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(autosave_in_child(home, Confinement::file_modes),
                  "The unsaved work can't be kept: this user may not write in the folder " + home.folder().string() +
                      read_only);
        EXPECT_TRUE(fs::is_empty(home.folder()));
        fs::permissions(home.folder(), fs::perms::owner_all);
    }
    {
        DataHome home;
        const std::string answer = autosave_in_child(home, Confinement::full_disk);
        if (answer.starts_with("skip: ")) GTEST_SKIP() << answer;
        EXPECT_EQ(answer, "The unsaved work can't be kept: the disk that holds the folder " +
                              home.recovery().string() +
                              " is full (free some space on it; until then, save the project on another disk).");
    }
}

TEST(Recovery, RecoveringMakesTheCopyTheRunsOwn) {
    DataHome home;
    leave_copy(home, "7-7-7", std::chrono::seconds(120));
    App app;
    const Reply state = ok(app, "recover", {{"id", "7-7-7"}});
    EXPECT_EQ(state.json["dirty"], true);
    EXPECT_EQ(state.json["path"], nullptr);
    EXPECT_FALSE(fs::exists(home.recovery() / "7-7-7.zentaril"));
    EXPECT_FALSE(fs::exists(home.recovery() / "7-7-7.lock"));
    EXPECT_TRUE(fs::exists(session_copy_path(app)));
    EXPECT_EQ(ok(app, "autosave").json, (Json{{"saved", true}}));
    EXPECT_TRUE(listed_ids(app).empty());

    // A copy whose meta names a project comes back as that project.
    leave_copy(home, "8-8-8", std::chrono::seconds(1),
               {{"edits", 0}, {"imported", nullptr}, {"path", "/somewhere/mine.zentaril"}, {"source", nullptr}});
    EXPECT_EQ(ok(app, "recover", {{"id", "8-8-8"}}).json["path"], "/somewhere/mine.zentaril");
}

// A 24-bit BMP file of w x h pixels, each (x * 40, y * 60, 200).
std::vector<uint8_t> bmp_file(uint32_t w, uint32_t h) {
    const uint32_t row = (w * 3 + 3) / 4 * 4;
    const uint32_t size = 54 + row * h;
    std::vector<uint8_t> out(size, 0);
    const auto put32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) out[at + k] = uint8_t(v >> (8 * k));
    };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    out[26] = 1;
    out[28] = 24;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &out[54 + (h - 1 - y) * row + x * 3];
            p[0] = 200;
            p[1] = uint8_t(y * 60);
            p[2] = uint8_t(x * 40);
        }
    return out;
}

// A picture that came as bytes, with no path to find it by again, comes
// back from its recovery copy with its source; the list stays a short
// description.
TEST(Recovery, ACopyCarriesASourceThatCameWithoutAPath) {
    DataHome home;
    const std::vector<uint8_t> file = bmp_file(6, 4);
    {
        App crashed;
        ok(crashed, "open_file_bytes", {{"name", "upload.bmp"}}, file);
        paint(crashed, 3, 1);
        EXPECT_EQ(ok(crashed, "autosave").json, (Json{{"saved", true}}));
        const std::optional<Json> meta = zentaril::read_recovery_info(session_copy_path(crashed));
        ASSERT_TRUE(meta);
        EXPECT_EQ((*meta)["source"], "upload.bmp");
        EXPECT_TRUE((*meta)[std::string(zentaril::recovery_source_key)].is_string());
    }
    App app;
    const Reply listed = ok(app, "recovery");
    ASSERT_EQ(listed.json["copies"].size(), 1u);
    EXPECT_EQ(listed.json["copies"][0]["meta"],
              (Json{{"edits", 1}, {"imported", nullptr}, {"path", nullptr}, {"source", "upload.bmp"}}));
    const Reply state = ok(app, "recover", {{"id", listed.json["copies"][0]["id"]}});
    ASSERT_TRUE(state.json["source"].is_object()) << state.json.dump();
    EXPECT_EQ(state.json["source"]["name"], "upload.bmp");
    EXPECT_EQ(state.json["source"]["w"], 6);
    EXPECT_EQ(state.json["source"]["h"], 4);
    EXPECT_EQ(state.json["edits"], 1);
    {
        auto document = app.lock_document();
        ASSERT_TRUE(document->source());
        EXPECT_EQ(document->source()->pixels->pixels[4 * (6 + 1) + 0], 40);  // red of (1, 1)
        EXPECT_EQ(document->source()->pixels->pixels[4 * (6 + 1) + 1], 60);  // green of (1, 1)
    }
    // The restored work is this run's now, and its next copy carries the file again.
    EXPECT_EQ(ok(app, "autosave").json, (Json{{"saved", true}}));
    const std::optional<Json> again = zentaril::read_recovery_info(session_copy_path(app));
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)[std::string(zentaril::recovery_source_key)],
              zentaril::base64_encode(file));
}

// Recovering tells the user what opening the same file as a project tells:
// a source picture that is gone and the parts that couldn't be read.
TEST(Recovery, RecoverTellsWhatOpeningTheProjectTells) {
    DataHome home;
    fs::create_directories(home.recovery());
    struct Case {
        const char* id;
        const char* text;
    };
    const Case cases[] = {
        {"2-2-2", "{\"zentaril\": 1, \"settings\": {}, \"source\": \"gone-2-2-2.png\"}"},
        {"3-3-3", "{\"zentaril\": 1, \"settings\": {}, \"selections\": "
                  "[{\"name\": \"\", \"w\": 1, \"h\": 1, \"px\": [1, 1], \"mask\": \"\"}]}"},
    };
    App app;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const fs::path copy = home.recovery() / (std::string(c.id) + ".zentaril");
        write_text(copy, c.text);
        const fs::path project = home.dir.path / (std::string(c.id) + ".zentaril");
        write_text(project, c.text);
        const Reply opened = ok(app, "open_project", {{"path", project.string()}});
        const Reply recovered = ok(app, "recover", {{"id", c.id}});
        ASSERT_TRUE(recovered.json.contains("missing_source"));
        ASSERT_TRUE(recovered.json.contains("note"));
        EXPECT_EQ(recovered.json["missing_source"], opened.json["missing_source"]);
        EXPECT_EQ(recovered.json["note"], opened.json["note"]);
        EXPECT_FALSE(recovered.json["missing_source"].is_null() && recovered.json["note"].is_null());
        EXPECT_EQ(recovered.json["dirty"], true);
    }
}

// Sets the seam between the lock steps for one test: `act` runs once, the
// first time a lock file named `name` reaches `step`.
struct SeamOnce {
    SeamOnce(std::string name, LockStep step, std::function<void(const fs::path&)> act) {
        lock_step_seam = [name = std::move(name), step, act = std::move(act), done = false](
                             const fs::path& path, LockStep at) mutable {
            if (done || at != step || path.filename() != name) return;
            done = true;
            act(path);
        };
    }
    ~SeamOnce() { lock_step_seam = nullptr; }
};

// Puts a new file in place of the lock file at `path` and has another
// process lock it, as another run that deleted the old one and started anew.
std::function<void(const fs::path&)> swap_in_held(std::optional<LockHolder>& holder) {
    return [&holder](const fs::path& path) {
        const fs::path fresh = path.string() + ".new";
        write_text(fresh, "");
        ASSERT_EQ(::rename(fresh.c_str(), path.c_str()), 0);
        holder.emplace(path);
    };
}

TEST(Recovery, AnOrphanLockFileIsDeletedOnlyWhileThisRunHoldsIt) {
    DataHome home;
    fs::create_directories(home.recovery());
    write_text(home.recovery() / "6-6-6.lock", "");
    App app;
    std::optional<LockHolder> holder;
    {
        // Another run takes the lock between this run's opening and locking.
        SeamOnce seam("6-6-6.lock", LockStep::opened,
                      [&holder](const fs::path& path) { holder.emplace(path); });
        EXPECT_TRUE(listed_ids(app).empty());
    }
    EXPECT_TRUE(fs::exists(home.recovery() / "6-6-6.lock"));
    holder.reset();
    EXPECT_TRUE(listed_ids(app).empty());
    EXPECT_FALSE(fs::exists(home.recovery() / "6-6-6.lock"));
}

TEST(Recovery, ALockFileSwappedWhileItIsTakenIsNoLock) {
    DataHome home;
    App app;
    paint(app, 1, 2);
    std::optional<LockHolder> holder;
    {
        // The run's own lock: the file it locked was replaced by one another
        // process holds, so the run holds nothing and writes no copy.
        SeamOnce seam(app.recovery_name() + ".lock", LockStep::locked, swap_in_held(holder));
        EXPECT_FALSE(app.call("autosave", nullptr, {}));
    }
    EXPECT_FALSE(fs::exists(session_copy_path(app)));
    holder.reset();
    EXPECT_EQ(ok(app, "autosave").json, (Json{{"saved", true}}));

    // A copy's lock swapped between opening and locking: the copy is
    // another run's now and is neither recovered nor discarded.
    leave_copy(home, "7-7-7", std::chrono::seconds(5));
    for (const char* command : {"recover", "discard_recovery"}) {
        SCOPED_TRACE(command);
        {
            SeamOnce seam("7-7-7.lock", LockStep::opened, swap_in_held(holder));
            EXPECT_EQ(failure(app, command, {{"id", "7-7-7"}}), gone);
        }
        EXPECT_TRUE(fs::exists(home.recovery() / "7-7-7.zentaril"));
        EXPECT_TRUE(fs::exists(home.recovery() / "7-7-7.lock"));
        holder.reset();
    }
    // A swap after locking is caught by the check of the file at the path.
    {
        SeamOnce seam("7-7-7.lock", LockStep::locked, swap_in_held(holder));
        EXPECT_EQ(failure(app, "discard_recovery", {{"id", "7-7-7"}}), gone);
    }
    EXPECT_TRUE(fs::exists(home.recovery() / "7-7-7.zentaril"));
    holder.reset();
    EXPECT_EQ(ok(app, "discard_recovery", {{"id", "7-7-7"}}).json, Json::object());
    EXPECT_FALSE(fs::exists(home.recovery() / "7-7-7.zentaril"));
}

// While recover acts, the copy's lock is this run's: another process trying
// to take it when the run goes on to take its own lock, just before the copy
// is moved, finds it held.
TEST(Recovery, RecoverHoldsTheCopysLockUntilItHasActed) {
    DataHome home;
    leave_copy(home, "3-2-1", std::chrono::seconds(5));
    App app;
    const fs::path copy_lock = home.recovery() / "3-2-1.lock";
    bool taken_elsewhere = true;
    {
        SeamOnce seam(app.recovery_name() + ".lock", LockStep::opened,
                      [&taken_elsewhere, &copy_lock](const fs::path&) {
                          const pid_t child = ::fork();
                          if (child == 0) {
                              auto fd = zentaril::open_lock_file(copy_lock, false);
                              const bool locked = fd && zentaril::try_lock_whole_file(*fd).has_value();
                              ::_exit(locked ? 1 : 0);
                          }
                          int status = 0;
                          ::waitpid(child, &status, 0);
                          taken_elsewhere = !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                      });
        ok(app, "recover", {{"id", "3-2-1"}});
    }
    EXPECT_FALSE(taken_elsewhere);
    EXPECT_FALSE(fs::exists(home.recovery() / "3-2-1.zentaril"));
    EXPECT_FALSE(fs::exists(copy_lock));
}

TEST(Recovery, RefusalsSayWhatIsWrong) {
    DataHome home;
    fs::create_directories(home.recovery());
    write_text(home.recovery() / "4-4-4.zentaril", "not a project");
    write_text(home.recovery() / "abc.zentaril", "{}");
    zentaril::testing::write_bytes(home.recovery() / "5-5-5.zentaril",
                                   {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
    App app;
    struct Case {
        const char* name;
        const char* command;
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {"no id", "recover", Json::object(), "id: invalid type: null, expected a string"},
        {"id of another type", "recover", {{"id", 4}}, "id: invalid type: integer `4`, expected a string"},
        {"empty id", "recover", {{"id", ""}}, gone},
        {"letters", "recover", {{"id", "abc"}}, gone},
        {"outside the folder", "discard_recovery", {{"id", "../4-4-4"}}, gone},
        {"gone", "recover", {{"id", "1-2"}}, gone},
        {"damaged", "recover", {{"id", "4-4-4"}},
         "Couldn't open the unsaved work: it isn't a Zentaril project, or it is damaged (expected "
         "ident at line 1 column 2)."},
        {"a picture", "recover", {{"id", "5-5-5"}},
         "Couldn't open the unsaved work: it isn't a Zentaril project, or it is damaged (expected "
         "value at line 1 column 1)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure(app, c.command, c.args), c.error);
    }
    EXPECT_TRUE(fs::exists(home.recovery() / "abc.zentaril"));
    EXPECT_EQ(failure(app, "undo_recovery").rfind("unknown command", 0), 0u);
}

TEST(Recovery, SavingOrReplacingTheDocumentDeletesTheCopy) {
    DataHome home;
    App app;
    paint(app, 3, 3);
    ok(app, "autosave");
    ok(app, "save_project", {{"path", (home.dir.path / "p.zentaril").string()}});
    EXPECT_FALSE(fs::exists(session_copy_path(app)));

    paint(app, 4, 4);
    ok(app, "autosave");
    ok(app, "new", {{"format", "hires"}});
    EXPECT_FALSE(fs::exists(session_copy_path(app)));

    paint(app, 4, 4);
    ok(app, "autosave");
    ok(app, "open_project", {{"path", (home.dir.path / "p.zentaril").string()}});
    EXPECT_FALSE(fs::exists(session_copy_path(app)));
}

// A run killed in the middle of an autosave leaves a whole copy that the
// next run lists and opens.
TEST(Recovery, ARunKilledWhileAutosavingLeavesAWholeCopy) {
    DataHome home;
    App crashing;
    paint(crashing, 0, 1);
    ASSERT_EQ(ok(crashing, "autosave").json["saved"], true);
    const std::string id = crashing.recovery_name();
    for (int round = 0; round < 6; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (uint32_t i = 0;; ++i) {
                paint(crashing, i % 1000, uint8_t(i % 16));
                (void)crashing.call("autosave", nullptr, {});
            }
        }
        ::usleep(useconds_t(3000 + round * 2000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        auto opened = zentaril::open_project_file(home.recovery() / (id + ".zentaril"));
        EXPECT_TRUE(opened) << "round " << round << ": " << (opened ? "" : opened.error().text());
    }
}

}  // namespace
}  // namespace zentaril_api
