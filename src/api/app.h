#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "api/carry_over.h"
#include "api/presets_cache.h"
#include "api/reply.h"
#include "core/core_error.h"
#include "core/document/document.h"
#include "core/music/tune_play.h"

namespace zentaril_api {

// Exclusive access to one part of the application object for as long as the
// value lives. The lock is released when it goes out of scope, also when a
// command fails by an exception, and the next holder just takes it again.
template <typename T>
class Locked {
public:
    Locked(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }
    void unlock() { lock_.unlock(); }

private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
};

// An open file that is closed with its owner: the locked lock file of this
// process's recovery copy.
class OpenFile {
public:
    explicit OpenFile(int descriptor) : descriptor_(descriptor) {}
    OpenFile(OpenFile&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();
    [[nodiscard]] int descriptor() const { return descriptor_; }

private:
    int descriptor_ = -1;
};

// The recovery name of an application object made at `unix_ms` by process
// `pid` as the process's `counter`-th: "{ms}-{pid}-{counter}".
[[nodiscard]] std::string make_recovery_name(uint64_t unix_ms, uint64_t pid, uint64_t counter);

// The tune chosen for the viewer in the Export dialog, its play measured
// once on both standards: the render's raster report sets its worst call
// beside the time the viewer leaves.
struct ChosenTune {
    zentaril::ViewerTune tune;
    zentaril::TuneTime pal;
    zentaril::TuneTime ntsc;
};

// The back end's one application object, shared with every command. Locks
// are always taken in the order document, last picture, presets, tune; the
// document lock is the outer one and nothing takes it while holding another.
class App {
public:
    // Computes the recovery folder and name and makes a blank Koala document;
    // touches nothing on disk.
    App();
    // Deletes this run's recovery lock file, if it made one.
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Runs one command of the page (the dispatcher).
    [[nodiscard]] CommandResult call(std::string_view name, const Json& args,
                                     std::span<const uint8_t> body);

    [[nodiscard]] Locked<zentaril::Document> lock_document() { return {document_mutex_, document_}; }
    [[nodiscard]] Locked<std::optional<LastPicture>> lock_last_picture() {
        return {last_picture_mutex_, last_picture_};
    }
    // The presets cache, locked and brought up to date: presets.json is read
    // again only when its stamp differs from the one of the last reading.
    // The caller must not hold it already; it may hold the document.
    [[nodiscard]] Locked<PresetsCache> load_presets();
    // The cache locked as it stands, not brought up to date.
    [[nodiscard]] Locked<PresetsCache> lock_presets_cache() { return {presets_mutex_, presets_}; }
    [[nodiscard]] Locked<std::optional<ChosenTune>> lock_tune() { return {tune_mutex_, tune_}; }
    [[nodiscard]] Locked<std::optional<OpenFile>> lock_recovery_lock() {
        return {recovery_lock_mutex_, recovery_lock_};
    }

    // Makes sure this run's recovery lock file is open and locked: at the
    // first call the recovery folder and the lock file are created and the
    // file locked for as long as the process lives. A lock another process
    // holds is a would-block error; nothing is kept after a failure.
    [[nodiscard]] zentaril::CoreResult<void> hold_session_lock();

    [[nodiscard]] const std::filesystem::path& recovery_dir() const { return recovery_dir_; }
    [[nodiscard]] const std::string& recovery_name() const { return recovery_name_; }

private:
    std::filesystem::path recovery_dir_;
    std::string recovery_name_;
    std::mutex recovery_lock_mutex_;
    std::optional<OpenFile> recovery_lock_;
    std::mutex document_mutex_;
    zentaril::Document document_;
    std::mutex last_picture_mutex_;
    std::optional<LastPicture> last_picture_;
    std::mutex presets_mutex_;
    PresetsCache presets_;
    std::mutex tune_mutex_;
    std::optional<ChosenTune> tune_;
};

}  // namespace zentaril_api
