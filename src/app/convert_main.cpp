// zentaril-convert: pictures, C64 picture files and projects converted and
// exported from the command line, many at once, with the bytes the page's
// Export gives for the same settings.

#include <sched.h>
#include <csignal>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <fmt/ranges.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "api/app.h"
#include "api/messages.h"
#include "app/convert_options.h"
#include "app/convert_picture.h"
#include "app/stop_signals.h"
#include "core/settings/enum_read.h"
#include "core/settings/enums.h"

namespace {

namespace fs = std::filesystem;
using zentaril_app::ConvertOptions;
using zentaril_app::Outcome;
using zentaril_app::PictureOutcome;
using Clock = std::chrono::steady_clock;

constexpr int usage_status = 2;
constexpr int interrupted_status = 130;

// One picture of the batch, and the refusal it has before it is opened.
struct Input {
    fs::path path;
    std::optional<std::string> refused;
};

// The cores this process may run on.
size_t usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return size_t(std::max(CPU_COUNT(&set), 1));
    return std::max<size_t>(std::thread::hardware_concurrency(), 1);
}

// The FILE arguments as pictures: a folder stands for the pictures and
// projects in it, in name order.
std::vector<Input> batch_inputs(const std::vector<fs::path>& files) {
    std::vector<Input> inputs;
    for (const fs::path& file : files) {
        std::error_code error;
        if (!fs::is_directory(file, error)) {
            inputs.push_back({file, std::nullopt});
            continue;
        }
        std::vector<fs::path> found;
        fs::directory_iterator listing(file, error);
        for (; !error && listing != fs::directory_iterator(); listing.increment(error)) {
            std::error_code kind_error;
            if (listing->is_regular_file(kind_error) && zentaril_app::is_convertible_name(listing->path()))
                found.push_back(listing->path());
        }
        if (error) {
            inputs.push_back({file, fmt::format("{}: the folder can't be read: {}.", zentaril_api::lossy_string(file),
                                                zentaril_api::io_error_string(error))});
            continue;
        }
        std::sort(found.begin(), found.end());
        for (fs::path& path : found) inputs.push_back({std::move(path), std::nullopt});
    }
    return inputs;
}

// Two pictures whose exports would take the same names in the same folder:
// the later one in the batch's order is refused, whichever would finish
// first, so that the files are the same at any number of jobs.
void refuse_same_names(std::vector<Input>& inputs, const std::optional<fs::path>& out) {
    std::map<std::pair<fs::path, std::string>, size_t> first;
    for (size_t i = 0; i < inputs.size(); ++i) {
        Input& input = inputs[i];
        if (input.refused) continue;
        std::error_code error;
        const fs::path absolute = fs::absolute(input.path, error).lexically_normal();
        fs::path folder = out ? fs::absolute(*out, error).lexically_normal() : absolute.parent_path();
        std::string stem = absolute.filename().native();
        if (const size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.resize(dot);
        const auto [at, added] = first.try_emplace({folder, stem}, i);
        if (!added)
            input.refused = fmt::format(
                "{}: its exports would take the names of those of {}: convert it on its own or into another "
                "--out folder.",
                zentaril_api::lossy_string(input.path), zentaril_api::lossy_string(inputs[at->second].path));
    }
}

// The progress line and the sentences printed while it shows: one writer
// at a time on standard error.
class Progress {
public:
    Progress(size_t total, bool shown) : total_(total), shown_(shown), started_(Clock::now()) {
        if (shown_) drawer_ = std::thread([this] { draw_loop(); });
    }
    ~Progress() { finish(); }

    void started(const fs::path& path) {
        std::lock_guard lock(mutex_);
        current_ = zentaril_api::display_name(path);
    }
    // The line is drawn again at the first picture done and then at most
    // every tenth of a second, besides the drawer's own turns.
    void done() {
        std::lock_guard lock(mutex_);
        ++done_;
        if (shown_ && !finished_ && (done_ == 1 || Clock::now() - drawn_ > std::chrono::milliseconds(100)))
            draw_locked();
    }
    void say(const std::string& text) {
        std::lock_guard lock(mutex_);
        if (shown_) std::fputs("\r\x1b[K", stderr);
        (void)std::fputs((text + "\n").c_str(), stderr);
        if (shown_) draw_locked();
    }
    // A line of standard output, which may be the same terminal: the
    // progress line is taken away first and drawn again after it. A reader
    // that went away loses the lines; the batch goes on.
    void print_out(const std::string& text) {
        std::lock_guard lock(mutex_);
        if (shown_) std::fputs("\r\x1b[K", stderr);
        (void)std::fwrite(text.data(), 1, text.size(), stdout);
        (void)std::fputc('\n', stdout);
        (void)std::fflush(stdout);
        if (shown_) draw_locked();
    }
    void finish() {
        {
            std::lock_guard lock(mutex_);
            if (finished_) return;
            finished_ = true;
        }
        wake_.notify_all();
        if (drawer_.joinable()) drawer_.join();
        if (shown_) std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
    }
    [[nodiscard]] double seconds() const {
        return std::chrono::duration<double>(Clock::now() - started_).count();
    }

private:
    void draw_loop() {
        std::unique_lock lock(mutex_);
        while (!finished_) {
            draw_locked();
            wake_.wait_for(lock, std::chrono::milliseconds(250));
        }
    }
    void draw_locked() {
        const double elapsed = seconds();
        std::string line = fmt::format("{}/{}", done_, total_);
        if (!current_.empty()) line += "  " + current_;
        if (done_ > 0 && elapsed > 0) {
            const double rate = double(done_) / elapsed;
            const double left = double(total_ - done_) / rate;
            line += fmt::format("  {:.1f} pictures/s  {} left", rate, time_text(left));
        }
        winsize size{};
        const size_t width = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col : 80;
        if (line.size() >= width) line.resize(width - 1);
        (void)std::fputs(("\r\x1b[K" + line).c_str(), stderr);
        std::fflush(stderr);
        drawn_ = Clock::now();
    }
    static std::string time_text(double seconds) {
        const auto whole = uint64_t(seconds + 0.5);
        if (whole < 60) return fmt::format("{} s", whole);
        if (whole < 3600) return fmt::format("{}:{:02} min", whole / 60, whole % 60);
        return fmt::format("{}:{:02} h", whole / 3600, whole / 60 % 60);
    }

    const size_t total_;
    const bool shown_;
    const Clock::time_point started_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread drawer_;
    std::string current_;
    size_t done_ = 0;
    bool finished_ = false;
    Clock::time_point drawn_;
};

// Set by the signal thread, which outlives main: the batch is to stop, and
// the progress line to tell it on while the batch runs.
std::atomic<bool> stopping{false};
std::atomic<Progress*> progress_now{nullptr};

nlohmann::json outcome_json(const Input& input, const PictureOutcome& outcome) {
    nlohmann::json outputs = nlohmann::json::array();
    for (const fs::path& path : outcome.outputs) outputs.push_back(zentaril_api::lossy_string(path));
    static constexpr const char* statuses[] = {"converted", "failed", "skipped"};
    nlohmann::json line = {{"input", zentaril_api::lossy_string(input.path)},
                           {"outputs", std::move(outputs)},
                           {"format", outcome.format.empty() ? nlohmann::json(nullptr)
                                                             : nlohmann::json(outcome.format)},
                           {"clash", outcome.clash},
                           {"usage", outcome.usage},
                           {"program", outcome.program},
                           {"ms", outcome.ms},
                           {"status", statuses[size_t(outcome.outcome)]}};
    if (!outcome.message.empty()) line["error"] = outcome.message;
    return line;
}

// Sentences of the command line that need the commands: a --set key the
// settings don't have, and a --to the format (or every format) lacks.
std::optional<std::string> refuse_plan(const ConvertOptions& options) {
    for (const zentaril_app::SettingChange& change : options.changes)
        if (auto refused = zentaril_app::unknown_setting_key(change)) return refused;
    std::vector<std::string> valid;
    if (options.format) {
        valid = zentaril_app::format_targets(*options.format);
    } else if (std::any_of(options.targets.begin(), options.targets.end(),
                           [](const std::string& target) { return target != "prg"; })) {
        // Every format's blank picture lists its exports, side by side; the
        // union keeps the formats' order.
        const auto formats = zentaril::enum_ids<zentaril::Format>();
        std::vector<std::vector<std::string>> lists(formats.size());
        tbb::parallel_for(size_t(0), formats.size(),
                          [&](size_t i) {
                              tbb::this_task_arena::isolate(
                                  [&] { lists[i] = zentaril_app::format_targets(std::string(formats[i])); });
                          });
        for (std::vector<std::string>& list : lists)
            for (std::string& target : list)
                if (std::find(valid.begin(), valid.end(), target) == valid.end()) valid.push_back(std::move(target));
    } else {
        return std::nullopt;
    }
    for (const std::string& target : options.targets)
        if (std::find(valid.begin(), valid.end(), target) == valid.end())
            return options.format
                       ? fmt::format("--to {}: a {} picture has no such export; it has {}.", target, *options.format,
                                     fmt::join(valid, ", "))
                       : fmt::format("--to {}: no format has such an export; the exports there are: {}.", target,
                                     fmt::join(valid, ", "));
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    // The first Ctrl+C (or a termination signal) lets the pictures under way
    // finish and starts no more; a second one ends the program at once.
    // Every thread, the pool's included, is made with them blocked, and one
    // thread takes them, so that no file is ever left half written.
    const sigset_t stop_signals = zentaril_app::block_stop_signals();
    std::thread([stop_signals] {
        while (true) {
            int received = 0;
            if (sigwait(&stop_signals, &received) != 0) continue;
            if (stopping.exchange(true)) std::_Exit(interrupted_status);
            if (Progress* progress = progress_now.load())
                progress->say("Stopping after the pictures under way (Ctrl+C again stops at once).");
        }
    }).detach();

    const std::vector<std::string> args(argv + 1, argv + argc);
    auto read = zentaril_app::read_convert_options(args);
    if (!read) {
        fmt::print(stderr, "zentaril-convert: {}\n{}\n", read.error().text, zentaril_app::convert_usage_line);
        return usage_status;
    }
    ConvertOptions& options = *read;
    if (options.help) {
        fmt::print("{}", zentaril_app::convert_help_text());
        return 0;
    }
    // More pictures at once than there are cores is allowed: the pool may
    // then have as many threads as pictures.
    const size_t jobs = options.jobs > 0 ? options.jobs : usable_cores();
    const tbb::global_control allowed(tbb::global_control::max_allowed_parallelism,
                                      std::max(jobs, size_t(std::max(tbb::info::default_concurrency(), 1))));
    // The first application object starts the shared pool's threads, all
    // of them free here; made inside the batch, the first picture would
    // wait for the threads that other pictures hold.
    { const zentaril_api::App starts_the_pool; }
    if (auto refused = refuse_plan(options)) {
        fmt::print(stderr, "zentaril-convert: {}\n", *refused);
        return usage_status;
    }
    zentaril_app::ConvertPlan plan;
    plan.options = &options;
    if (options.settings_file) {
        auto preset = zentaril_app::read_settings_file(*options.settings_file);
        if (!preset) {
            fmt::print(stderr, "zentaril-convert: {}\n", preset.error());
            return usage_status;
        }
        plan.settings_preset = std::move(*preset);
    }

    std::vector<Input> inputs = batch_inputs(options.files);
    refuse_same_names(inputs, options.out);
    std::vector<std::optional<PictureOutcome>> outcomes(inputs.size());
    Progress progress(inputs.size(), !options.quiet && ::isatty(STDERR_FILENO));
    progress_now = &progress;

    auto handle = [&](size_t i) {
        const Input& input = inputs[i];
        progress.started(input.path);
        PictureOutcome outcome;
        if (input.refused) {
            outcome.message = *input.refused;
        } else {
            outcome = zentaril_app::convert_picture(plan, input.path);
        }
        if (!outcome.message.empty()) progress.say(outcome.message);
        if (options.json)
            progress.print_out(
                outcome_json(input, outcome).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        outcomes[i] = std::move(outcome);
        progress.done();
    };

    // Each of `jobs` lanes takes the next picture in turn until none is left
    // or the batch is stopped. A picture's own parallel loops run isolated,
    // so that a thread waiting inside one never starts another picture.
    std::atomic<size_t> next{0};
    tbb::task_arena arena(int(std::min<size_t>(jobs, 4096)));
    arena.execute([&] {
        tbb::parallel_for(
            tbb::blocked_range<size_t>(0, std::min(jobs, std::max<size_t>(inputs.size(), 1)), 1),
            [&](const tbb::blocked_range<size_t>&) {
                while (!stopping.load()) {
                    const size_t i = next.fetch_add(1);
                    if (i >= inputs.size()) break;
                    tbb::this_task_arena::isolate([&] { handle(i); });
                }
            },
            tbb::simple_partitioner());
    });
    progress_now = nullptr;
    progress.finish();

    size_t converted = 0, failed = 0, skipped = 0;
    for (const auto& outcome : outcomes) {
        if (!outcome || outcome->outcome == Outcome::skipped) ++skipped;
        else if (outcome->outcome == Outcome::converted) ++converted;
        else ++failed;
    }
    const bool interrupted = stopping.load();
    if (!options.quiet) {
        const double seconds = progress.seconds();
        fmt::print(stderr, "{}{} converted, {} failed, {} skipped in {:.1f} s{}.\n",
                   interrupted ? "Stopped: " : "", converted, failed, skipped, seconds,
                   converted > 0 && seconds > 0 ? fmt::format(" ({:.1f} pictures/s)", double(converted) / seconds)
                                                : std::string());
    }
    std::fflush(stdout);
    if (interrupted) return interrupted_status;
    return failed > 0 || skipped > 0 ? 1 : 0;
}
