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
#include <cstdlib>
#include <expected>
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
#include "api/charset_file_commands.h"
#include "api/messages.h"
#include "api/settings_file.h"
#include "app/command_line/convert_options.h"
#include "app/command_line/convert_picture.h"
#include "app/shared/stop_signals.h"
#include "core/disk/d64_image.h"
#include "core/disk/petscii_name.h"
#include "api/open_picture.h"
#include "core/picture/picture_file.h"
#include "core/version.h"
#include "platform/durable_write.h"
#include "core/settings/enum_read.h"
#include "core/settings/enums.h"

namespace {

namespace fs = std::filesystem;
using zentaril_app::ConvertOptions;
using zentaril_app::Outcome;
using zentaril_app::PictureOutcome;
using Clock = std::chrono::steady_clock;

constexpr int failed_status = 1;
constexpr int usage_status = 2;
constexpr int skipped_status = 3;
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

std::string stem_of(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
}

// Whether a file of a folder is an export that this program wrote there for
// another file of the folder, an original with the stem `stem`: every
// export's name is the stem, a dot and more, and it is a C64 file, a PNG
// with Zentaril's note, or one of the names only exports take (the PNG as
// on screen, or the PNG of a PNG).
bool is_export_of(const fs::path& file, const std::string& stem) {
    const std::string name = file.filename().native();
    if (!name.starts_with(stem + ".") || zentaril_app::is_project_file(file)) return false;
    if (zentaril_api::has_c64_file_extension(name)) return true;
    std::string lower = name;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (!lower.ends_with(".png")) return false;
    if (lower.ends_with(".screen.png") || lower.substr(stem.size()) == ".c64.png") return true;
    auto bytes = zentaril::read_regular_file(file, zentaril::picture_file_limit);
    return bytes && zentaril_api::is_c64_picture_file(name, *bytes);
}

// The FILE arguments as pictures: a folder stands for the pictures and
// projects in it, in name order, not those of the folders in it. The
// exports an earlier run wrote there for another of its pictures are not
// pictures of the batch, so that a folder converts the same pictures again.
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
        // The stems of the files that are no C64 file, with how many have
        // each. An export's name is an original's stem and a dot, so only
        // the name's parts before each of its dots are looked up.
        std::map<std::string, size_t> original_stems;
        for (const fs::path& path : found)
            if (!zentaril_api::has_c64_file_extension(path.filename().native()))
                ++original_stems[stem_of(path.filename().native())];
        for (fs::path& path : found) {
            const std::string name = path.filename().native();
            const bool original = !zentaril_api::has_c64_file_extension(name);
            const std::string own_stem = stem_of(name);
            bool exported = false;
            for (size_t dot = name.find('.', 1); dot != std::string::npos && !exported; dot = name.find('.', dot + 1)) {
                const std::string stem = name.substr(0, dot);
                const auto at = original_stems.find(stem);
                // A file is never an export of itself.
                if (at == original_stems.end() || (original && stem == own_stem && at->second < 2)) continue;
                exported = is_export_of(path, stem);
            }
            if (!exported) inputs.push_back({std::move(path), std::nullopt});
        }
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

// The sentence for a folder the batch can't write into, found before any
// picture is converted; `make` makes it first, as --out is made.
std::optional<std::string> unwritable_folder(const fs::path& folder, bool make) {
    const std::string shown = zentaril_api::lossy_string(folder);
    std::error_code error;
    if (make) fs::create_directories(folder, error);
    if (error)
        return fmt::format("the folder {} can't be made: {}.", shown, zentaril_api::io_error_string(error));
    if (!fs::is_directory(folder, error)) return fmt::format("{} is no folder to write into.", shown);
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return fmt::format("the folder {} can't be written: {}.", shown,
                           zentaril_api::io_error_string(std::error_code(errno, std::generic_category())));
    return std::nullopt;
}

// The pictures whose exports go beside them, into a folder that can't be
// written, are refused at once: each folder is asked once.
void refuse_unwritable_folders(std::vector<Input>& inputs) {
    std::map<fs::path, std::optional<std::string>> asked;
    for (Input& input : inputs) {
        if (input.refused) continue;
        std::error_code error;
        const fs::path folder = fs::absolute(input.path, error).lexically_normal().parent_path();
        if (error || !fs::is_directory(folder, error)) continue;
        auto [at, added] = asked.try_emplace(folder);
        if (added) at->second = unwritable_folder(folder, false);
        if (at->second)
            input.refused = fmt::format("{}: {}", zentaril_api::lossy_string(input.path), *at->second);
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

const ConvertOptions* options_now = nullptr;

nlohmann::json outcome_json(const Input& input, const PictureOutcome& outcome, const nlohmann::json* disk) {
    nlohmann::json outputs = nlohmann::json::array();
    for (const fs::path& path : outcome.outputs) outputs.push_back(zentaril_api::lossy_string(path));
    static constexpr const char* statuses[] = {"converted", "failed", "skipped"};
    const char* status = statuses[size_t(outcome.outcome)];
    nlohmann::json line = {{"input", zentaril_api::lossy_string(input.path)},
                           {"outputs", std::move(outputs)},
                           {"format", outcome.format.empty() ? nlohmann::json(nullptr)
                                                             : nlohmann::json(outcome.format)},
                           {"clash", outcome.clash},
                           {"usage", outcome.usage},
                           {"program", outcome.program_report},
                           {"ms", outcome.ms},
                           {"status", status}};
    if (disk) line["disk"] = *disk;
    if (!outcome.message.empty()) line["error"] = outcome.message;
    if (outcome.up_to_date) line["up_to_date"] = true;
    if (options_now->dry_run) line["written"] = false;
    if (options_now->print_settings) line["settings"] = outcome.settings;
    return line;
}

// The programs of the batch put onto one disk in the batch's order, so that
// the disk is the same at any number of jobs, and the disk written. A
// program that doesn't fit any more is refused (its picture failed) and
// the next ones are still tried. What each picture has on the disk (its
// name and blocks, or null) is in `places`; when the disk can't be written
// every picture meant for it failed.
void write_disk(const ConvertOptions& options, const std::vector<Input>& inputs,
                std::vector<std::optional<PictureOutcome>>& outcomes, std::vector<nlohmann::json>& places) {
    const fs::path& path = *options.disk;
    const std::string shown = zentaril_api::lossy_string(path);
    const std::string name = zentaril::petscii_name(path.stem().native(), "PICTURES");
    zentaril::D64Image disk(name, zentaril::d64_id_for(name));
    std::vector<size_t> placed;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        std::optional<PictureOutcome>& outcome = outcomes[i];
        if (!outcome || outcome->outcome != Outcome::converted) continue;
        auto added = disk.add_program(zentaril::petscii_name(outcome->disk_name), outcome->program);
        if (!added) {
            outcome->outcome = Outcome::failed;
            outcome->message = fmt::format("{}: {}, so it isn't on {}.", zentaril_api::lossy_string(inputs[i].path),
                                           added.error(), shown);
            fmt::print(stderr, "{}\n", outcome->message);
            continue;
        }
        places[i] = {{"name", zentaril::petscii_text(added->name)}, {"blocks", added->blocks}};
        placed.push_back(i);
    }
    if (placed.empty()) {
        fmt::print(stderr, "{} isn't written: no picture's program is there to put on it.\n", shown);
        return;
    }
    std::error_code error;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), error);
    auto written = options.force ? zentaril::write_file_durably(path, disk.bytes())
                                 : zentaril::write_new_file_durably(path, disk.bytes());
    if (!written) {
        const std::string why =
            written.error() == std::errc::file_exists
                ? fmt::format("{} is there already: --force replaces it.", shown)
                : zentaril_api::explain_save_error(
                      path, zentaril::CoreError::io(zentaril_api::io_error_string(written.error())));
        fmt::print(stderr, "zentaril-convert: {}\n", why);
        for (const size_t i : placed) {
            outcomes[i]->outcome = Outcome::failed;
            outcomes[i]->message = fmt::format("{}: {}", zentaril_api::lossy_string(inputs[i].path), why);
            places[i] = nullptr;
        }
        return;
    }
    for (const size_t i : placed) outcomes[i]->outputs.push_back(path);
    if (!options.quiet)
        fmt::print(stderr, "{}: {} {}, {} blocks free.\n", shown, placed.size(),
                   placed.size() == 1 ? "program" : "programs", disk.blocks_free());
}

// Sentences of the command line that need the commands: a --set key the
// settings don't have, and a --to the format (or every format) lacks.
std::optional<std::string> refuse_plan(const ConvertOptions& options) {
    for (const zentaril_app::SettingChange& change : options.changes)
        if (auto refused = zentaril_app::unknown_setting_key(change)) return refused;
    // The blank pictures that list the exports have no fixed set, so the
    // exports of a picture drawn from one are taken on --charset's word;
    // a picture that can't have one says why when it is exported.
    const bool chars_format = !options.format || *options.format == "hireschars" ||
                              *options.format == "mcchars" || *options.format == "ecmchars";
    const auto fixed_set_target = [&](const std::string& target) {
        return options.charset && chars_format && (target == "seq" || target == "petscii-json");
    };
    std::vector<std::string> valid;
    if (options.format) {
        valid = zentaril_app::format_targets(*options.format);
    } else if (std::any_of(options.targets.begin(), options.targets.end(), [&](const std::string& target) {
                   return target != "prg" && !fixed_set_target(target);
               })) {
        // The formats' blank pictures list their exports. Each costs a
        // conversion, and all nineteen took a seventh of a second and a
        // hundred megabytes before the first picture: the first two formats,
        // whose lists hold the common exports, are asked alone, and the
        // others, side by side, only for a target they lack. The union
        // keeps the formats' order.
        std::vector<std::string> missing;
        for (const std::string& target : options.targets)
            if (target != "prg" && !fixed_set_target(target)) missing.push_back(target);
        const auto formats = zentaril::enum_ids<zentaril::Format>();
        std::vector<std::vector<std::string>> lists(formats.size());
        auto take = [&](size_t i) {
            for (std::string& target : lists[i]) {
                std::erase(missing, target);
                if (std::find(valid.begin(), valid.end(), target) == valid.end()) valid.push_back(std::move(target));
            }
        };
        constexpr size_t asked_alone = 2;
        for (size_t i = 0; i < asked_alone && i < formats.size(); ++i) {
            lists[i] = zentaril_app::format_targets(std::string(formats[i]));
            take(i);
        }
        if (missing.empty()) return std::nullopt;
        tbb::parallel_for(asked_alone, formats.size(), [&](size_t i) {
            tbb::this_task_arena::isolate([&] { lists[i] = zentaril_app::format_targets(std::string(formats[i])); });
        });
        for (size_t i = asked_alone; i < formats.size(); ++i) take(i);
    } else {
        return std::nullopt;
    }
    for (const std::string& target : options.targets)
        if (!fixed_set_target(target) && std::find(valid.begin(), valid.end(), target) == valid.end())
            return options.format
                       ? fmt::format("--to {}: a {} picture has no such export; it has {}.", target, *options.format,
                                     fmt::join(valid, ", "))
                       : fmt::format("--to {}: no format has such an export; the exports there are: {}.", target,
                                     fmt::join(valid, ", "));
    return std::nullopt;
}

// The picture of FILE "-": standard input, kept in a file of a private
// temporary folder for the page's own opening, named "stdin" with the
// extension its first bytes tell.
std::expected<fs::path, std::string> picture_from_stdin(fs::path& folder) {
    std::vector<uint8_t> bytes;
    uint8_t block[65536];
    while (true) {
        const size_t n = std::fread(block, 1, sizeof block, stdin);
        bytes.insert(bytes.end(), block, block + n);
        if (bytes.size() > zentaril::picture_file_limit)
            return std::unexpected(std::string("-: the picture on standard input is larger than any picture opened."));
        if (n < sizeof block) break;
    }
    if (std::ferror(stdin)) return std::unexpected(std::string("-: standard input can't be read."));
    const auto starts = [&](std::string_view magic) {
        return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin(),
                                                           [](char a, uint8_t b) { return uint8_t(a) == b; });
    };
    std::string name = "stdin";
    if (starts("\x89PNG")) name += ".png";
    else if (starts("\xff\xd8")) name += ".jpg";
    else if (starts("GIF8")) name += ".gif";
    else if (starts("BM")) name += ".bmp";
    else if (starts("RIFF") && bytes.size() >= 12 && std::string_view(reinterpret_cast<const char*>(&bytes[8]), 4) == "WEBP")
        name += ".webp";
    else if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) name += ".tif";
    std::string pattern = (fs::temp_directory_path() / "zentaril-convert-XXXXXX").native();
    if (!::mkdtemp(pattern.data())) return std::unexpected(std::string("-: no temporary folder can be made for it."));
    folder = pattern;
    const fs::path file = folder / name;
    if (!zentaril::write_new_file_durably(file, bytes))
        return std::unexpected(std::string("-: the picture on standard input can't be kept for opening."));
    return file;
}

// The FILEs of --files-from: one a line, empty lines left out; "-" reads
// them from standard input.
std::expected<std::vector<fs::path>, std::string> files_from(const fs::path& list) {
    std::FILE* in = list == "-" ? stdin : std::fopen(list.c_str(), "rb");
    if (!in)
        return std::unexpected(fmt::format("--files-from {}: {}", zentaril_api::lossy_string(list),
                                           zentaril_api::io_error_string(std::error_code(errno, std::generic_category()))));
    std::vector<fs::path> files;
    std::string line;
    for (int c = std::fgetc(in);; c = std::fgetc(in)) {
        if (c == EOF || c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) files.emplace_back(line);
            line.clear();
            if (c == EOF) break;
        } else {
            line.push_back(char(c));
        }
    }
    const bool failed = std::ferror(in) != 0;
    if (in != stdin) std::fclose(in);
    if (failed)
        return std::unexpected(fmt::format("--files-from {}: the list can't be read.", zentaril_api::lossy_string(list)));
    return files;
}

// --list: the format ids, the exports (of --format's format, else of any
// format), or the names of the presets saved in the window.
void print_list(const ConvertOptions& options) {
    if (*options.list == "formats") {
        for (const std::string_view id : zentaril::enum_ids<zentaril::Format>()) fmt::print("{}\n", id);
    } else if (*options.list == "targets") {
        std::vector<std::string> all;
        if (options.format) {
            all = zentaril_app::format_targets(*options.format);
        } else {
            for (const std::string_view id : zentaril::enum_ids<zentaril::Format>())
                for (std::string& target : zentaril_app::format_targets(std::string(id)))
                    if (std::find(all.begin(), all.end(), target) == all.end()) all.push_back(std::move(target));
        }
        for (const std::string& target : all) fmt::print("{}\n", target);
    } else {
        for (const std::string& name : zentaril_app::preset_names()) fmt::print("{}\n", name);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The first Ctrl+C (or a termination signal) lets the pictures under way
    // finish and starts no more; a second one ends the program at once.
    // Every thread, the pool's included, is made with them blocked, and one
    // thread takes them, so that no file is ever left half written.
    const sigset_t stop_signals = zentaril_app::block_stop_signals();
    // A file-size limit makes the write that passes it fail (EFBIG), which
    // is told as that picture's failure, instead of killing the batch.
    std::signal(SIGXFSZ, SIG_IGN);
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
    options_now = &options;
    if (options.help) {
        fmt::print("{}", zentaril_app::convert_help_text());
        return 0;
    }
    if (options.version) {
        fmt::print("zentaril-convert {}\n", zentaril::program_version());
        return 0;
    }
    if (options.files_from) {
        auto more = files_from(*options.files_from);
        if (!more) {
            fmt::print(stderr, "zentaril-convert: {}\n", more.error());
            return usage_status;
        }
        for (fs::path& file : *more) options.files.push_back(std::move(file));
    }
    if (options.list) {
        print_list(options);
        return 0;
    }
    // "-" as FILE: the one picture on standard input, its exports written
    // into the current folder unless --out names one.
    fs::path stdin_folder;
    struct RemovesFolder {
        fs::path& folder;
        ~RemovesFolder() {
            std::error_code error;
            if (!folder.empty()) fs::remove_all(folder, error);
        }
    } removes_stdin_folder{stdin_folder};
    if (std::find(options.files.begin(), options.files.end(), fs::path("-")) != options.files.end()) {
        if (options.files.size() != 1 || options.files_from.value_or("") == "-") {
            fmt::print(stderr, "zentaril-convert: - (standard input) is the only picture when it is given.\n{}\n",
                       zentaril_app::convert_usage_line);
            return usage_status;
        }
        auto file = picture_from_stdin(stdin_folder);
        if (!file) {
            fmt::print(stderr, "zentaril-convert: {}\n", file.error());
            return usage_status;
        }
        options.files = {*file};
        if (!options.out) options.out = ".";
    }
    // --out -: the one export of one picture on standard output.
    if (options.out == fs::path("-") && (options.targets.size() != 1 || options.json || options.files.size() != 1 ||
                                         fs::is_directory(options.files[0]))) {
        fmt::print(stderr, "zentaril-convert: --out - writes one export (one --to) of one picture to standard "
                           "output, without --json.\n{}\n", zentaril_app::convert_usage_line);
        return usage_status;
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
    if (options.charset) {
        auto read = zentaril_api::read_charset_command(
            nlohmann::json{{"path", zentaril_api::lossy_string(*options.charset)}});
        if (!read) {
            fmt::print(stderr, "zentaril-convert: --charset {}\n", read.error());
            return usage_status;
        }
        options.changes.insert(options.changes.begin(),
                               zentaril_app::SettingChange{"chars.set.glyphs", {"chars", "set", "glyphs"},
                                                           read->json["glyphs"]});
    }
    zentaril_app::ConvertPlan plan;
    plan.options = &options;
    if (options.settings_file) {
        auto read = zentaril_api::read_settings_file(*options.settings_file);
        if (!read) {
            fmt::print(stderr, "zentaril-convert: {}\n", read.error());
            return usage_status;
        }
        plan.settings_preset = std::move(read->preset);
        plan.settings_overlay = std::move(read->overlay);
    }
    if (auto refused = zentaril_app::refuse_settings(plan)) {
        fmt::print(stderr, "zentaril-convert: {}\n", *refused);
        return usage_status;
    }

    const bool writes = !options.dry_run && !options.print_settings && options.out != fs::path("-");
    if (options.out && writes) {
        if (auto refused = unwritable_folder(*options.out, true)) {
            fmt::print(stderr, "zentaril-convert: --out: {}\n", *refused);
            return usage_status;
        }
    }

    if (options.disk && writes && !options.force) {
        std::error_code error;
        if (fs::symlink_status(*options.disk, error).type() != fs::file_type::not_found) {
            fmt::print(stderr, "zentaril-convert: {} is there already: --force replaces it.\n",
                       zentaril_api::lossy_string(*options.disk));
            return 1;
        }
    }
    std::vector<Input> inputs = batch_inputs(options.files);
    // Programs that go onto the disk alone write no files of their own: the
    // disk gives a clashing name a number.
    if (!options.targets.empty()) refuse_same_names(inputs, options.out);
    if (!options.out && writes && !options.targets.empty()) refuse_unwritable_folders(inputs);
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
        if (options.print_settings && !options.json)
            progress.print_out(nlohmann::json{{"input", zentaril_api::lossy_string(input.path)},
                                              {"settings", outcome.settings}}
                                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        if (options.dry_run && !options.json)
            for (const fs::path& output : outcome.outputs) progress.print_out(zentaril_api::lossy_string(output));
        // A disk's pictures are told once the disk is written.
        if (options.json && !(options.disk && writes))
            progress.print_out(
                outcome_json(input, outcome, nullptr).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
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
    if (options.disk && writes) {
        std::vector<nlohmann::json> places(inputs.size());
        write_disk(options, inputs, outcomes, places);
        if (options.json)
            for (size_t i = 0; i < inputs.size(); ++i)
                if (outcomes[i])
                    progress.print_out(outcome_json(inputs[i], *outcomes[i], &places[i])
                                           .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    // Every picture the interrupt left out gets its line too, so that a
    // script knows which to run again.
    if (options.json)
        for (size_t i = 0; i < inputs.size(); ++i)
            if (!outcomes[i]) {
                nlohmann::json line = outcome_json(inputs[i], PictureOutcome{}, nullptr);
                line["status"] = "not converted";
                line["error"] = fmt::format("{}: left out: the batch was stopped before it.",
                                            zentaril_api::lossy_string(inputs[i].path));
                progress.print_out(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
            }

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
                   interrupted                                   ? "Stopped: "
                   : options.dry_run || options.print_settings ? "Nothing written: "
                                                               : "",
                   converted, failed, skipped, seconds,
                   converted > 0 && seconds > 0 ? fmt::format(" ({:.1f} pictures/s)", double(converted) / seconds)
                                                : std::string());
    }
    std::fflush(stdout);
    if (interrupted) return interrupted_status;
    if (failed > 0) return failed_status;
    return skipped > 0 ? skipped_status : 0;
}
