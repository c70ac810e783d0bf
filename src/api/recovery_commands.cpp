#include "api/recovery_commands.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "api/args.h"
#include "api/messages.h"
#include "api/open_picture.h"
#include "api/session_copy.h"
#include "api/state.h"
#include "core/document/project_file.h"
#include "core/settings/json_read.h"
#include "platform/dir_listing.h"
#include "platform/durable_write.h"

namespace zentaril_api {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view gone_message = "That unsaved work isn't there any more.";
constexpr std::string_view copy_suffix = ".zentaril";
constexpr std::string_view lock_suffix = ".lock";

bool status_readable(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

int64_t nanoseconds_of(const timespec& time) {
    return int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

int64_t now_nanoseconds() {
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds_of(now);
}

// A copy of another run's, with its lock held by this run from the moment
// the id was resolved until the copy has been read, moved or deleted: no
// other run can take it over in between.
struct HeldCopy {
    fs::path copy;
    OpenFile lock;
};

// A copy another running program holds, this run's own, or one that is gone
// is never opened or deleted by id.
Result<HeldCopy> resolve_copy(const App& app, std::string_view id) {
    if (!is_recovery_id(id) || id == app.recovery_name()) return std::unexpected(std::string(gone_message));
    const fs::path lock_path = recovery_lock_path(app, id);
    fs::path copy = recovery_copy_path(app, id);
    if (!status_readable(copy)) return std::unexpected(std::string(gone_message));
    auto taken = take_lock_file(lock_path, true);
    if (!taken || !*taken) return std::unexpected(std::string(gone_message));
    if (!status_readable(copy)) {
        // Another run recovered or discarded it first; the lock file it left
        // is deleted while it is held, so no run loses a lock it took.
        std::error_code ignored;
        fs::remove(lock_path, ignored);
        return std::unexpected(std::string(gone_message));
    }
    return HeldCopy{std::move(copy), std::move(**taken)};
}

struct ListedCopy {
    std::string id;
    int64_t write_time = 0;  // nanoseconds since 1970
};

}  // namespace

CommandResult recovery_command(App& app) {
    Reply reply;
    reply.json = {{"copies", Json::array()}};
    zentaril::DirListing entries(app.recovery_dir());
    std::vector<ListedCopy> listed;
    while (const auto entry = zentaril::next_dir_entry(entries)) {
        const std::string name = entry->path().filename().native();
        if (!zentaril::is_valid_utf8(name)) continue;
        if (ends_with(name, lock_suffix)) {
            const std::string stem = name.substr(0, name.size() - lock_suffix.size());
            // An orphan lock file is deleted only while this run holds its
            // lock: once let go, another run may have taken it.
            if (stem != app.recovery_name() &&
                !status_readable(recovery_copy_path(app, stem))) {
                auto taken = take_lock_file(entry->path(), false);
                if (taken && *taken && !status_readable(recovery_copy_path(app, stem))) {
                    std::error_code ignored;
                    fs::remove(entry->path(), ignored);
                }
            }
            continue;
        }
        if (!ends_with(name, copy_suffix)) continue;
        const std::string stem = name.substr(0, name.size() - copy_suffix.size());
        if (!is_recovery_id(stem) || !lock_is_free(app, stem)) continue;
        struct stat info {};
        if (::stat(entry->path().c_str(), &info) != 0) continue;
        listed.push_back({stem, nanoseconds_of(info.st_mtim)});
    }
    std::stable_sort(listed.begin(), listed.end(), [](const ListedCopy& a, const ListedCopy& b) {
        return a.write_time > b.write_time;
    });

    const int64_t now = now_nanoseconds();
    Json& copies = reply.json["copies"];
    for (const ListedCopy& copy : listed) {
        std::optional<Json> meta = zentaril::read_recovery_info(recovery_copy_path(app, copy.id));
        Json minutes = nullptr;
        if (copy.write_time <= now) minutes = uint64_t((now - copy.write_time) / 60'000'000'000);
        Json item = Json::object();
        item["id"] = copy.id;
        // The list describes a copy; the picture file it may carry stays in it.
        if (meta && meta->is_object()) meta->erase(std::string(zentaril::recovery_source_key));
        item["meta"] = meta ? std::move(*meta) : Json(nullptr);
        item["minutes_ago"] = std::move(minutes);
        copies.push_back(std::move(item));
    }
    return reply;
}

CommandResult recover_command(App& app, const Json& args) {
    auto id = arg_string(args, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    auto held = resolve_copy(app, *id);
    if (!held) return std::unexpected(std::move(held.error()));
    const fs::path* copy = &held->copy;

    // As opening a project: the copy's source counts against the picture
    // memory limit with the pictures the document holds until it is
    // replaced, and a source left out for want of memory refuses the
    // restore. The copy stays as it is and its lock goes with `held`, so
    // the page offers it again when the program next starts, which is the
    // only time it offers unsaved work.
    const uint64_t pictures = pictures_held_for_opening(app);
    auto opened = zentaril::open_project_file(*copy, zentaril::picture_memory_limit - pictures);
    if (!opened) return std::unexpected(explain_open_error(*copy, "the unsaved work", opened.error()));
    if (const auto& short_of = opened->short_of_memory) {
        const PictureWords words{
            fmt::format("The source picture {} of the unsaved work", short_of->name),
            "restart Zentaril, which keeps the unsaved work and offers it again when it starts"};
        if (auto refused = picture_memory_refusal(words, short_of->error, pictures))
            return std::unexpected(std::move(*refused));
    }
    zentaril::Document restored = std::move(opened->document);
    // The copy's own place is no project path: the work belongs to the
    // project its meta names, or to none when it was never saved.
    restored.set_path(std::nullopt);
    if (std::optional<Json> meta = zentaril::read_recovery_info(*copy)) {
        if (const auto found = meta->find("path"); found != meta->end() && found->is_string())
            restored.set_path(fs::path(found->get<std::string>()));
    }
    restored.mark_dirty();

    {
        // The document stays locked until the copy is this run's own, so no
        // autosave writes the run's copy in between.
        auto document = app.lock_document();
        *document = std::move(restored);
        if (auto own = app.hold_session_lock(); !own) return std::unexpected(own.error().text());
        if (::rename(copy->c_str(), session_copy_path(app).c_str()) != 0)
            return std::unexpected(zentaril::CoreError::os(errno).text());
    }
    std::error_code ignored;
    fs::remove(recovery_lock_path(app, *id), ignored);
    // The user hears what opening the project itself would have told: a
    // source picture that is gone, or saved parts that couldn't be read.
    Reply reply = state_json(app);
    reply.json["missing_source"] = opened->missing_source ? Json(*opened->missing_source) : Json(nullptr);
    reply.json["note"] = opened->note ? Json(*opened->note) : Json(nullptr);
    return reply;
}

CommandResult discard_recovery_command(App& app, const Json& args) {
    auto id = arg_opt_string(args, "id");
    if (!id) return std::unexpected(std::move(id.error()));
    if (!*id) {
        remove_session_copy(app);
        return Reply{Json::object(), {}};
    }
    auto held = resolve_copy(app, **id);
    if (!held) return std::unexpected(std::move(held.error()));
    if (::unlink(held->copy.c_str()) != 0) return std::unexpected(zentaril::CoreError::os(errno).text());
    std::error_code ignored;
    fs::remove(recovery_lock_path(app, **id), ignored);
    return Reply{Json::object(), {}};
}

CommandResult autosave_command(App& app) {
    auto document = app.lock_document();
    if (!document->dirty()) return Reply{{{"saved", false}}, {}};
    if (auto held = app.hold_session_lock(); !held) return std::unexpected(held.error().text());
    if (auto saved = zentaril::save_project_file(*document, session_copy_path(app),
                                                 recovery_meta(*document),
                                                 zentaril::write_file_durably);
        !saved) {
        if (auto sentence = explain_keep_error(app.recovery_dir(), saved.error())) return std::unexpected(*sentence);
        return std::unexpected(saved.error().text());
    }
    return Reply{{{"saved", true}}, {}};
}

}  // namespace zentaril_api
