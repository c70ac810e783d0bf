// The desktop window: GTK 3 windows holding WebKitGTK web views that show the
// page from the zentaril:// scheme, and the native half of the shell's page
// interface (src/app/window/shell_bridge.js).

#include "app/window/shell.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "api/call.h"
#include "api/call_args.h"
#include "app/server/browser_server.h"
#include "app/shared/embedded_files.h"
#include "app/window/shell_bridge_js.h"
#include "app/window/shell_rules.h"
#include "app/window/window_state.h"
#include "core/picture/picture_file.h"
#include "platform/local_socket.h"

namespace zentaril_app {
namespace {

using Json = nlohmann::json;

constexpr int main_width = 1440;
constexpr int main_height = 900;
constexpr int main_min_width = 960;
constexpr int main_min_height = 600;
// How far from the edge of an undecorated window a press resizes it.
constexpr int resize_border = 5;

// Shown when the program carries no page and no test page is at hand.
constexpr std::string_view not_built_page = R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>Zentaril</title>
<style>body{font:15px system-ui,sans-serif;background:#1d1f24;color:#e6e6e6;margin:0;
display:flex;align-items:center;justify-content:center;height:100vh}
main{max-width:34em;padding:2em}h1{font-size:20px}</style></head>
<body><main><h1>The page of Zentaril is not built</h1>
<p>This build of the program carries no page inside it. Build the page (the web folder)
and then the program again, and this window shows it.</p></main></body></html>
)";

std::string js_string(std::string_view text) { return Json(std::string(text)).dump(); }

// A JSON value as JavaScript source: JSON text is a JavaScript expression.
std::string js_value(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

class Shell;

// One window of the shell and its web view.
struct ShellWindow {
    Shell* shell = nullptr;
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    bool decorated = true;
    bool web_process_gone = false;
    // The latest press of a mouse button in the web view: moving the window
    // by a drag region starts from it.
    bool have_press = false;
    guint press_button = 0;
    double press_x_root = 0, press_y_root = 0;
    guint32 press_time = 0;
    // The resize cursor shown at an edge, if any.
    std::optional<GdkWindowEdge> edge_cursor;
    // The size and place while not maximised, and the maximised state.
    WindowState state;
    bool focused = false;
    // A file drag from outside is over the view; a drop waits for its data.
    bool drag_inside = false;
    bool drop_pending = false;
};

// Something a callback of GLib finds its window by: the window may be gone
// before the callback runs.
struct WindowRef {
    Shell* shell;
    std::string label;
    int64_t id = 0;
};

// The headers of a command's request, copied on the main thread so that a
// command may run on another thread while WebKit keeps its own copy.
struct CopiedHeaders {
    std::vector<std::pair<std::string, std::string>> fields;

    [[nodiscard]] std::optional<std::string_view> get(std::string_view name) const {
        for (const auto& [field, value] : fields)
            if (field.size() == name.size() && g_ascii_strncasecmp(field.data(), name.data(), name.size()) == 0)
                return std::string_view(value);
        return std::nullopt;
    }
};

// One command of the page on its way: what it was sent with, and its framed
// reply once it has run.
struct PageCall {
    Shell* shell = nullptr;
    WebKitURISchemeRequest* request = nullptr;  // a reference of the call's own
    CopiedHeaders headers;
    std::string body;
    std::string body_kind;  // the body stream's type, for the timing line
    std::string command;
    std::chrono::steady_clock::time_point started, dispatched, answered;
    std::optional<std::string> framed;
};

class Shell {
public:
    Shell(zentaril_api::App& app, const ShellOptions& options) : app_(app), options_(options) {}
    ~Shell() {
        if (context_) g_object_unref(context_);
    }

    int run();

    ShellWindow* find(std::string_view label) {
        const auto it = windows_.find(std::string(label));
        return it == windows_.end() ? nullptr : it->second.get();
    }

    void settle(const WindowRef& ref, bool ok, const Json& value);
    void handle_scheme(WebKitURISchemeRequest* request);
    void handle_message(ShellWindow& from, std::string_view text);
    void window_destroyed(ShellWindow& w);
    void request_close(ShellWindow& w);
    void send_event(ShellWindow& to, std::string_view name, const Json& payload, std::string_view source);
    void send_event_all(std::string_view name, const Json& payload, std::string_view source);
    void take_handover();

private:
    ShellWindow& make_window(const std::string& label, const std::string& address, bool decorated,
                             ShellWindow* related);
    void window_op(ShellWindow& from, const WindowRef& ref, const Json& args);
    void create_window(ShellWindow& from, const WindowRef& ref, const Json& args);
    void file_dialog(ShellWindow& from, const WindowRef& ref, const Json& args, bool save);
    void message_dialog(ShellWindow& from, const WindowRef& ref, const Json& args, bool question);
    void restore_state(ShellWindow& w);
    std::filesystem::path state_file() const { return options_.data_dir / window_state_file_name; }

    struct Served {
        int status = 200;
        std::string bytes;
        std::string_view content_type;
    };
    Served serve_file(std::string_view path);

    void run_call(PageCall& call);
    void answer_call(std::unique_ptr<PageCall> call);
    void start_beside(std::unique_ptr<PageCall> call);
    void finish_beside_calls();

    zentaril_api::App& app_;
    ShellOptions options_;
    WebKitWebContext* context_ = nullptr;
    std::map<std::string, std::unique_ptr<ShellWindow>> windows_;
    bool timing_ = std::getenv("ZENTARIL_SHELL_TIMING") != nullptr;
    // The commands that run beside the others (`runs_beside_others`) run on
    // these threads, so that a device taking its time holds up neither the
    // window nor the commands that run in turn here on the main thread. Each
    // is answered back on the main thread; `beside_` holds those not yet
    // answered (touched on the main thread only).
    GThreadPool* pool_ = nullptr;
    std::unordered_set<PageCall*> beside_;
    // Set once the windows are gone: calls still waiting in the pool are
    // not run any more, and none is answered.
    std::atomic<bool> closing_{false};
    // The files to open that the page has not taken yet: the command line's
    // and those later starts handed over before the page was ready. Once it
    // has taken them (`opens_taken_`), each start's files go to it at once.
    std::vector<std::string> pending_opens_;
    bool opens_taken_ = false;
};

// ---------------------------------------------------------------- the scheme

void finish_request(WebKitURISchemeRequest* request, int status, std::string bytes,
                    std::string_view content_type, bool page) {
    // The reply's bytes are handed over without a copy.
    auto* owned = new std::string(std::move(bytes));
    GBytes* data = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    const std::string type(content_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(page_origin).c_str());
    if (page)
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    std::string(content_security_policy).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(data);
}

// Reads the stream to its end straight into the string, in reads as large
// as the expected size, so a body of pixels is copied once.
std::string read_stream(GInputStream* stream, size_t expected) {
    std::string out;
    if (!stream) return out;
    size_t filled = 0;
    out.resize(std::max<size_t>(expected, 1) + 1);
    for (;;) {
        if (filled == out.size()) out.resize(out.size() * 2);
        const gssize got = g_input_stream_read(stream, out.data() + filled, out.size() - filled, nullptr, nullptr);
        if (got <= 0) break;
        filled += static_cast<size_t>(got);
    }
    out.resize(filled);
    return out;
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    const auto bytes = zentaril::read_regular_file(path);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

Shell::Served Shell::serve_file(std::string_view path) {
    const std::optional<std::filesystem::path>& folder =
        options_.page_dir ? options_.page_dir : options_.fallback_page_dir;
    if (options_.page_dir || embedded_files().empty()) {
        if (folder) {
            if (const auto file = page_file_path(*folder, path))
                if (auto bytes = read_whole_file(*file))
                    return {200, std::move(*bytes), content_type_for(file->string())};
            return {404, "not found", "text/plain; charset=utf-8"};
        }
        const auto name = page_file_path("/", path);
        if (name && *name == "/index.html")
            return {200, std::string(not_built_page), "text/html; charset=utf-8"};
        return {404, "not found", "text/plain; charset=utf-8"};
    }
    if (const EmbeddedFile* file = find_embedded_file(path)) {
        if (auto bytes = embedded_file_bytes(*file))
            return {200, std::move(*bytes), file->content_type};
        return {500, "the program's copy of this file is damaged", "text/plain; charset=utf-8"};
    }
    return {404, "not found", "text/plain; charset=utf-8"};
}

void Shell::handle_scheme(WebKitURISchemeRequest* request) {
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string_view path = raw_path ? raw_path : "";
    const char* raw_method = webkit_uri_scheme_request_get_http_method(request);
    const std::string_view method = raw_method ? raw_method : "GET";
    const std::string prefix = fmt::format("{}://{}/", page_scheme, page_host);
    if (!uri.starts_with(prefix) && uri != prefix.substr(0, prefix.size() - 1)) {
        finish_request(request, 404, "not found", "text/plain; charset=utf-8", false);
        return;
    }
    if (path == "/call") {
        if (method != "POST") {
            finish_request(request, 405, "the command channel takes POST", "text/plain; charset=utf-8", false);
            return;
        }
        auto call = std::make_unique<PageCall>();
        call->started = std::chrono::steady_clock::now();
        call->shell = this;
        call->request = request;
        g_object_ref(request);
        SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
        if (headers)
            soup_message_headers_foreach(
                headers,
                [](const char* name, const char* value, gpointer into) {
                    static_cast<CopiedHeaders*>(into)->fields.emplace_back(name, value);
                },
                &call->headers);
        const goffset length = headers ? soup_message_headers_get_content_length(headers) : 0;
        GInputStream* body_stream = webkit_uri_scheme_request_get_http_body(request);
        call->body = read_stream(body_stream, length > 0 && length < (goffset{1} << 32) ? size_t(length) : 0);
        call->body_kind = body_stream ? G_OBJECT_TYPE_NAME(body_stream) : "none";
        if (body_stream) g_object_unref(body_stream);
        call->command = std::string(zentaril_api::header_text(call->headers.get("x-cmd")));
        call->dispatched = std::chrono::steady_clock::now();
        if (runs_beside_others(call->command)) {
            start_beside(std::move(call));
            return;
        }
        run_call(*call);
        answer_call(std::move(call));
        return;
    }
    if (method != "GET" && method != "HEAD") {
        finish_request(request, 405, "the page's files are read with GET", "text/plain; charset=utf-8", false);
        return;
    }
    Served served = serve_file(path);
    finish_request(request, served.status, std::move(served.bytes), served.content_type, true);
}

void Shell::run_call(PageCall& call) {
    zentaril_api::CallRequest request;
    request.invoked = "call";
    const CopiedHeaders& headers = call.headers;
    request.header = [&headers](std::string_view name) { return headers.get(name); };
    request.body = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(call.body.data()), call.body.size());
    call.framed = zentaril_api::call_command(app_, request);
    call.answered = std::chrono::steady_clock::now();
}

void Shell::answer_call(std::unique_ptr<PageCall> call) {
    if (timing_) {
        const auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
        fmt::print(stderr, "zentaril: call {}: body {} bytes read in {:.3f} ms ({}), {:.3f} ms in call_command, reply {} bytes\n",
                   call->command, call->body.size(), ms(call->started, call->dispatched), call->body_kind,
                   ms(call->dispatched, call->answered), call->framed ? call->framed->size() : 0);
    }
    // A request whose window has gone in the meantime is finished all the
    // same: WebKit drops the answer of a load it has stopped.
    finish_request(call->request, 200, std::move(call->framed).value_or(std::string()), "application/octet-stream",
                   false);
    g_object_unref(call->request);
}

void Shell::start_beside(std::unique_ptr<PageCall> call) {
    if (!pool_) {
        pool_ = g_thread_pool_new(
            [](gpointer data, gpointer self) {
                auto* call = static_cast<PageCall*>(data);
                Shell* shell = static_cast<Shell*>(self);
                if (!shell->closing_.load()) shell->run_call(*call);
                // The answer goes back to the main thread, which owns the
                // request and the windows.
                g_idle_add_full(
                    G_PRIORITY_DEFAULT,
                    [](gpointer data) {
                        auto* call = static_cast<PageCall*>(data);
                        // The shell outlives every call: it waits for them
                        // all before it goes.
                        Shell* shell = call->shell;
                        shell->beside_.erase(call);
                        std::unique_ptr<PageCall> owned(call);
                        if (shell->closing_.load()) {
                            g_object_unref(owned->request);
                            return G_SOURCE_REMOVE;
                        }
                        shell->answer_call(std::move(owned));
                        return G_SOURCE_REMOVE;
                    },
                    call, nullptr);
            },
            this, 8, FALSE, nullptr);
    }
    PageCall* raw = call.release();
    beside_.insert(raw);
    g_thread_pool_push(pool_, raw, nullptr);
}

// Waits for the commands still running beside the others, since they use
// the application object, and lets their answers go unsent: the windows
// they were for are gone. A device that takes its time keeps the program
// until the device's own time limits end the call.
void Shell::finish_beside_calls() {
    closing_.store(true);
    if (pool_) g_thread_pool_free(pool_, FALSE, TRUE);
    pool_ = nullptr;
    while (!beside_.empty()) g_main_context_iteration(nullptr, TRUE);
}

// ------------------------------------------------------------ talking to JS

void run_script(ShellWindow& w, const std::string& script) {
    webkit_web_view_evaluate_javascript(w.view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void Shell::settle(const WindowRef& ref, bool ok, const Json& value) {
    ShellWindow* w = find(ref.label);
    if (!w || ref.id <= 0) return;
    run_script(*w, fmt::format("window.__ZENTARIL_SHELL_RECEIVE__(\"settle\",{},{},{})", ref.id,
                               ok ? "true" : "false", js_value(value)));
}

void Shell::send_event(ShellWindow& to, std::string_view name, const Json& payload, std::string_view source) {
    run_script(to, fmt::format("window.__ZENTARIL_SHELL_RECEIVE__&&window.__ZENTARIL_SHELL_RECEIVE__(\"event\",{},{},{})",
                               js_string(name), js_value(payload), js_string(source)));
}

void Shell::send_event_all(std::string_view name, const Json& payload, std::string_view source) {
    for (auto& [label, w] : windows_) send_event(*w, name, payload, source);
}

std::string text_arg(const Json& args, const char* key) {
    if (!args.is_object()) return {};
    const auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<int> int_arg(const Json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    const auto it = args.find(key);
    if (it == args.end() || !it->is_number()) return std::nullopt;
    const double value = it->get<double>();
    if (!std::isfinite(value) || std::abs(value) > 1e6) return std::nullopt;
    return static_cast<int>(std::lround(value));
}

void Shell::handle_message(ShellWindow& from, std::string_view text) {
    Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return;
    const WindowRef ref{this, from.label, message.value("id", int64_t{0})};
    const std::string op = message.value("op", std::string());
    const Json args = message.contains("args") ? message["args"] : Json();

    if (op == "window") {
        window_op(from, ref, args);
    } else if (op == "emit") {
        const std::string event = text_arg(args, "event");
        if (!event_name_usable(event)) {
            settle(ref, false, fmt::format("\"{}\" can't be the name of an event", event));
            return;
        }
        const Json payload = args.is_object() && args.contains("payload") ? args["payload"] : Json();
        const std::string target = text_arg(args, "target");
        if (target.empty()) {
            send_event_all(event, payload, from.label);
        } else if (ShellWindow* to = find(target)) {
            send_event(*to, event, payload, from.label);
        }
        settle(ref, true, nullptr);
    } else if (op == "open_url") {
        const std::string url = text_arg(args, "url");
        if (!opener_allows(url)) {
            settle(ref, false, fmt::format("{} isn't an address the program opens", url));
            return;
        }
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
            settle(ref, false, fmt::format("{} couldn't be opened ({})", url, error ? error->message : "no program for it"));
            if (error) g_error_free(error);
            return;
        }
        settle(ref, true, nullptr);
    } else if (op == "create_window") {
        create_window(from, ref, args);
    } else if (op == "dialog_open" || op == "dialog_save") {
        file_dialog(from, ref, args, op == "dialog_save");
    } else if (op == "message" || op == "confirm") {
        message_dialog(from, ref, args, op == "confirm");
    } else if (op == "opened_files") {
        // The main page takes the files it was started with (a reloaded
        // page takes none again); later ones come as events.
        Json paths = Json::array();
        if (from.label == "main") {
            for (const std::string& path : pending_opens_) paths.push_back(path);
            pending_opens_.clear();
            opens_taken_ = true;
        }
        settle(ref, true, paths);
    } else {
        settle(ref, false, fmt::format("the shell has no operation {}", op));
    }
}

// ---------------------------------------------------------- window controls

void Shell::request_close(ShellWindow& w) {
    // The page decides: its close-request handlers may hold the close back.
    // A page without the interface (or a web process that is gone) cannot
    // answer, and then the window goes at once.
    if (w.web_process_gone) {
        gtk_widget_destroy(GTK_WIDGET(w.window));
        return;
    }
    auto* ref = new WindowRef{this, w.label};
    const std::string script =
        "typeof window.__ZENTARIL_SHELL_RECEIVE__ === 'function' ? "
        "(window.__ZENTARIL_SHELL_RECEIVE__('close'), true) : false";
    webkit_web_view_evaluate_javascript(
        w.view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<WindowRef> ref(static_cast<WindowRef*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            const bool delivered = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
            if (value) g_object_unref(value);
            if (error) g_error_free(error);
            if (delivered) return;
            if (ShellWindow* w = ref->shell->find(ref->label)) gtk_widget_destroy(GTK_WIDGET(w->window));
        },
        ref);
}

Json monitor_of(ShellWindow& w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w.window));
    GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                     : gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return nullptr;
    GdkRectangle area, work;
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    // GDK gives logical pixels; the page asks for them in device pixels and
    // divides by the scale itself.
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const auto rect = [scale](const GdkRectangle& r) {
        return Json{{"x", r.x * scale}, {"y", r.y * scale}, {"width", r.width * scale}, {"height", r.height * scale}};
    };
    Json out = rect(area);
    out["scale"] = scale;
    out["work_area"] = rect(work);
    return out;
}

void Shell::window_op(ShellWindow& from, const WindowRef& ref, const Json& args) {
    const std::string op = text_arg(args, "op");
    std::string label = text_arg(args, "label");
    if (label.empty()) label = from.label;
    if (op == "exists") {
        settle(ref, true, find(label) != nullptr);
        return;
    }
    ShellWindow* target = find(label);
    if (!target) {
        settle(ref, false, fmt::format("there is no window {}", label));
        return;
    }
    ShellWindow& w = *target;
    const Json value = args.is_object() && args.contains("value") ? args["value"] : Json();
    GtkWindow* window = w.window;
    Json result = nullptr;
    if (op == "close") {
        settle(ref, true, nullptr);
        gtk_window_close(window);
        return;
    } else if (op == "destroy") {
        settle(ref, true, nullptr);
        gtk_widget_destroy(GTK_WIDGET(window));
        return;
    } else if (op == "minimize") {
        gtk_window_iconify(window);
    } else if (op == "maximize") {
        gtk_window_maximize(window);
    } else if (op == "unmaximize") {
        gtk_window_unmaximize(window);
    } else if (op == "toggle_maximize") {
        if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
        else gtk_window_maximize(window);
    } else if (op == "is_maximized") {
        result = static_cast<bool>(gtk_window_is_maximized(window));
    } else if (op == "is_decorated") {
        result = static_cast<bool>(gtk_window_get_decorated(window));
    } else if (op == "is_focused") {
        result = static_cast<bool>(gtk_window_is_active(window));
    } else if (op == "set_title") {
        if (!value.is_string()) {
            settle(ref, false, "a window's title is a text");
            return;
        }
        gtk_window_set_title(window, value.get<std::string>().c_str());
    } else if (op == "set_focus") {
        gtk_window_present_with_time(window, GDK_CURRENT_TIME);
    } else if (op == "set_always_on_top") {
        gtk_window_set_keep_above(window, value.is_boolean() && value.get<bool>());
    } else if (op == "start_dragging") {
        if (w.have_press)
            gtk_window_begin_move_drag(window, static_cast<gint>(w.press_button), static_cast<gint>(w.press_x_root),
                                       static_cast<gint>(w.press_y_root), w.press_time);
    } else if (op == "inner_size") {
        int width = 0, height = 0;
        gtk_window_get_size(window, &width, &height);
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
        result = {{"width", width * scale}, {"height", height * scale}};
    } else if (op == "outer_position") {
        int x = 0, y = 0;
        gtk_window_get_position(window, &x, &y);
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
        result = {{"x", x * scale}, {"y", y * scale}};
    } else if (op == "scale_factor") {
        result = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    } else if (op == "current_monitor") {
        result = monitor_of(w);
    } else {
        settle(ref, false, fmt::format("windows have no operation {}", op));
        return;
    }
    settle(ref, true, result);
}

void Shell::create_window(ShellWindow& from, const WindowRef& ref, const Json& args) {
    const std::string label = text_arg(args, "label");
    if (label != "preview") {
        settle(ref, false, fmt::format("the page can't open a window labelled \"{}\"", label));
        return;
    }
    if (ShellWindow* there = find(label)) {
        gtk_window_present_with_time(there->window, GDK_CURRENT_TIME);
        settle(ref, true, false);
        return;
    }
    std::string address = text_arg(args, "url");
    if (address.empty()) address = "index.html";
    if (!page_address_usable(address)) {
        settle(ref, false, fmt::format("{} isn't a page of the program", address));
        return;
    }
    ShellWindow& w = make_window(label, address, true, &from);
    const std::string title = text_arg(args, "title");
    if (!title.empty()) gtk_window_set_title(w.window, title.c_str());
    // The page gives the place and size in CSS pixels, which are GTK's own.
    const auto width = int_arg(args, "width"), height = int_arg(args, "height");
    if (width && height && *width > 0 && *height > 0)
        gtk_window_set_default_size(w.window, *width, *height);
    const auto x = int_arg(args, "x"), y = int_arg(args, "y");
    if (x && y) gtk_window_move(w.window, *x, *y);
    gtk_widget_show_all(GTK_WIDGET(w.window));
    settle(ref, true, true);
}

// ------------------------------------------------------------------ dialogs

struct DialogCall {
    WindowRef ref;
    bool save = false;
    bool multiple = false;
};

void Shell::file_dialog(ShellWindow& from, const WindowRef& ref, const Json& args, bool save) {
    std::string title = text_arg(args, "title");
    const bool directory = !save && args.is_object() && args.value("directory", false);
    const bool multiple = !save && args.is_object() && args.value("multiple", false);
    if (title.empty()) title = save ? "Save" : "Open";
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), from.window,
        save ? GTK_FILE_CHOOSER_ACTION_SAVE
             : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN),
        nullptr, nullptr);
    GtkFileChooser* as_chooser = GTK_FILE_CHOOSER(chooser);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(as_chooser, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(as_chooser, TRUE);
    if (args.is_object() && args.contains("filters") && args["filters"].is_array()) {
        for (const Json& entry : args["filters"]) {
            if (!entry.is_object()) continue;
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, text_arg(entry, "name").c_str());
            if (entry.contains("extensions") && entry["extensions"].is_array())
                for (const Json& ext : entry["extensions"])
                    if (ext.is_string()) {
                        std::string_view text = ext.get_ref<const std::string&>();
                        while (!text.empty() && text.front() == '.') text.remove_prefix(1);
                        gtk_file_filter_add_pattern(filter, text == "*" ? "*" : any_case_pattern(text).c_str());
                    }
            gtk_file_chooser_add_filter(as_chooser, filter);
        }
    }
    const std::string start = text_arg(args, "defaultPath");
    if (!start.empty()) {
        const std::filesystem::path path(start);
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            gtk_file_chooser_set_current_folder(as_chooser, path.c_str());
        } else {
            if (path.has_parent_path() && std::filesystem::is_directory(path.parent_path(), error))
                gtk_file_chooser_set_current_folder(as_chooser, path.parent_path().c_str());
            if (save && path.has_filename()) gtk_file_chooser_set_current_name(as_chooser, path.filename().c_str());
            else if (std::filesystem::exists(path, error)) gtk_file_chooser_set_filename(as_chooser, path.c_str());
        }
    }
    auto* call = new DialogCall{ref, save, multiple};
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                         std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
                         Json result = nullptr;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                             Json paths = Json::array();
                             for (GSList* item = files; item; item = item->next) {
                                 paths.push_back(static_cast<const char*>(item->data));
                                 g_free(item->data);
                             }
                             g_slist_free(files);
                             if (call->multiple) result = paths;
                             else if (!paths.empty()) result = paths.front();
                         }
                         call->ref.shell->settle(call->ref, true, result);
                         g_object_unref(dialog);
                     }),
                     call);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void Shell::message_dialog(ShellWindow& from, const WindowRef& ref, const Json& args, bool question) {
    const std::string kind = text_arg(args, "kind");
    const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                                : kind == "warning" ? GTK_MESSAGE_WARNING
                                : question          ? GTK_MESSAGE_QUESTION
                                                    : GTK_MESSAGE_INFO;
    GtkWidget* dialog = gtk_message_dialog_new(from.window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                               GTK_BUTTONS_NONE, "%s", text_arg(args, "text").c_str());
    const std::string title = text_arg(args, "title");
    gtk_window_set_title(GTK_WINDOW(dialog), title.empty() ? "Zentaril" : title.c_str());
    std::string ok = text_arg(args, "okLabel");
    if (question) {
        std::string cancel = text_arg(args, "cancelLabel");
        gtk_dialog_add_button(GTK_DIALOG(dialog), cancel.empty() ? "Cancel" : cancel.c_str(), GTK_RESPONSE_CANCEL);
    }
    gtk_dialog_add_button(GTK_DIALOG(dialog), ok.empty() ? "OK" : ok.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    auto* call = new WindowRef(ref);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                         std::unique_ptr<WindowRef> ref(static_cast<WindowRef*>(data));
                         ref->shell->settle(*ref, true, response == GTK_RESPONSE_OK);
                         gtk_widget_destroy(GTK_WIDGET(dialog));
                     }),
                     call);
    gtk_widget_show_all(dialog);
}

// ----------------------------------------------------------- window signals

std::optional<GdkWindowEdge> edge_at(ShellWindow& w, double x, double y) {
    if (w.decorated || gtk_window_is_maximized(w.window)) return std::nullopt;
    const int width = gtk_widget_get_allocated_width(GTK_WIDGET(w.view));
    const int height = gtk_widget_get_allocated_height(GTK_WIDGET(w.view));
    const bool left = x < resize_border, right = x >= width - resize_border;
    const bool top = y < resize_border, bottom = y >= height - resize_border;
    if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
    if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
    if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top) return GDK_WINDOW_EDGE_NORTH;
    if (bottom) return GDK_WINDOW_EDGE_SOUTH;
    if (left) return GDK_WINDOW_EDGE_WEST;
    if (right) return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
}

const char* cursor_name(GdkWindowEdge edge) {
    switch (edge) {
        case GDK_WINDOW_EDGE_NORTH_WEST: return "nw-resize";
        case GDK_WINDOW_EDGE_NORTH_EAST: return "ne-resize";
        case GDK_WINDOW_EDGE_SOUTH_WEST: return "sw-resize";
        case GDK_WINDOW_EDGE_SOUTH_EAST: return "se-resize";
        case GDK_WINDOW_EDGE_NORTH: return "n-resize";
        case GDK_WINDOW_EDGE_SOUTH: return "s-resize";
        case GDK_WINDOW_EDGE_WEST: return "w-resize";
        case GDK_WINDOW_EDGE_EAST: return "e-resize";
    }
    return "default";
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, ShellWindow* w) {
    if (event->type != GDK_BUTTON_PRESS) return FALSE;
    w->have_press = true;
    w->press_button = event->button;
    w->press_x_root = event->x_root;
    w->press_y_root = event->y_root;
    w->press_time = event->time;
    if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
    if (const auto edge = edge_at(*w, event->x, event->y)) {
        // The window has no frame of its own, so its edges are the web
        // view's outermost pixels.
        gtk_window_begin_resize_drag(w->window, *edge, static_cast<gint>(event->button),
                                     static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
        return TRUE;
    }
    return FALSE;
}

gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, ShellWindow* w) {
    const auto edge = (event->state & GDK_BUTTON1_MASK) ? std::nullopt : edge_at(*w, event->x, event->y);
    if (edge == w->edge_cursor) return edge.has_value();
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (edge) {
        GdkCursor* cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), cursor_name(*edge));
        gdk_window_set_cursor(gdk_window, cursor);
        if (cursor) g_object_unref(cursor);
    } else {
        gdk_window_set_cursor(gdk_window, nullptr);
    }
    w->edge_cursor = edge;
    return edge.has_value();
}

gboolean on_delete(GtkWidget*, GdkEvent*, ShellWindow* w) {
    w->shell->request_close(*w);
    return TRUE;
}

void on_destroy(GtkWidget*, ShellWindow* w) { w->shell->window_destroyed(*w); }

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, ShellWindow* w) {
    if (!gtk_window_is_maximized(w->window)) {
        const bool resized = event->width != w->state.width || event->height != w->state.height;
        w->state.width = event->width;
        w->state.height = event->height;
        int x = 0, y = 0;
        gtk_window_get_position(w->window, &x, &y);
        w->state.x = x;
        w->state.y = y;
        if (resized) {
            const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
            w->shell->send_event(*w, "zentaril://resize", {{"width", event->width * scale}, {"height", event->height * scale}},
                                 w->label);
        }
    }
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, ShellWindow* w) {
    if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
        w->state.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        int width = 0, height = 0;
        gtk_window_get_size(w->window, &width, &height);
        const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w->window));
        w->shell->send_event(*w, "zentaril://resize", {{"width", width * scale}, {"height", height * scale}}, w->label);
    }
    return FALSE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, ShellWindow* w) {
    const bool focused = event->in != 0;
    if (focused != w->focused) {
        w->focused = focused;
        w->shell->send_event(*w, "zentaril://focus", {{"focused", focused}}, w->label);
    }
    return FALSE;
}

// File drops from outside the program reach the page as paths; drags that
// start inside the page (HTML drag and drop) and drags of anything but files
// stay with the web view.
GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool is_file_drag_from_outside(GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context)) return false;
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next)
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list_atom()) return true;
    return false;
}

Json drop_position(gint x, gint y) { return {{"x", x}, {"y", y}}; }

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, ShellWindow* w) {
    if (!is_file_drag_from_outside(context)) return FALSE;
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    w->shell->send_event(*w, "zentaril://drag-drop",
                         {{"type", w->drag_inside ? "over" : "enter"}, {"paths", Json::array()},
                          {"position", drop_position(x, y)}},
                         w->label);
    w->drag_inside = true;
    return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, ShellWindow* w) {
    if (!w->drag_inside) return;
    w->drag_inside = false;
    w->shell->send_event(*w, "zentaril://drag-drop", {{"type", "leave"}, {"paths", Json::array()}}, w->label);
    g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, ShellWindow* w) {
    if (!is_file_drag_from_outside(context)) return FALSE;
    w->drop_pending = true;
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint,
                  guint time, ShellWindow* w) {
    if (!w->drop_pending) return;
    w->drop_pending = false;
    w->drag_inside = false;
    Json paths = Json::array();
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
        for (gchar** uri = uris; *uri; ++uri)
            if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
                paths.push_back(path);
                g_free(path);
            }
        g_strfreev(uris);
    }
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    w->shell->send_event(*w, "zentaril://drag-drop",
                         {{"type", "drop"}, {"paths", paths}, {"position", drop_position(x, y)}}, w->label);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string prefix = fmt::format("{}://{}/", page_scheme, page_host);
    // The web view shows the program's page and nothing else: other
    // addresses neither load nor open new windows (links the page wants
    // opened go to the system through the opener).
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && std::string_view(uri).starts_with(prefix)) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, ShellWindow* w) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    w->shell->handle_message(*w, text);
    g_free(text);
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, ShellWindow* w) {
    w->web_process_gone = true;
    fmt::print(stderr, "zentaril: the page of the window \"{}\" stopped\n", w->label);
}

// ------------------------------------------------------- a select's pop-up

// The pop-up list of a <select>, shown by the shell: WebKit's own reads the
// labels of <optgroup> as Pango markup, so a heading with "&" in it ("Logos &
// sprites") fails to parse (a GTK warning each time the list opens) and its
// row shows another row's text. Here every label is set as plain text, the
// headings bold and insensitive, the options of a group indented under them.
struct OptionMenu {
    WebKitOptionMenu* options = nullptr;  // a reference of its own
    GtkWidget* menu = nullptr;            // a reference of its own: a view that goes takes its menu with it
    bool closed = false;
    // What was typed to find a row, and when the last key of it came.
    std::string typed;
    guint32 typed_at = 0;
};

// Typing moves to the next row whose label begins with what was typed, as
// in WebKit's own list: keys less than a second apart add to the search.
gboolean on_option_menu_key(GtkWidget* menu, GdkEventKey* event, OptionMenu* m) {
    const gunichar c = gdk_keyval_to_unicode(event->keyval);
    if (!g_unichar_isprint(c) || (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK))) return FALSE;
    if (event->time - m->typed_at > 1000) m->typed.clear();
    // Space chooses the row, as in any menu, unless it goes on a search.
    if (c == ' ' && m->typed.empty()) return FALSE;
    m->typed_at = event->time;
    char utf8[8] = {};
    m->typed.append(utf8, static_cast<size_t>(g_unichar_to_utf8(c, utf8)));
    gchar* wanted = g_utf8_casefold(m->typed.c_str(), -1);
    GList* rows = gtk_container_get_children(GTK_CONTAINER(menu));
    const GtkWidget* current = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(menu));
    // A search of one key starts after the current row, a longer one at it.
    GList* start = g_list_find(rows, current);
    if (start && m->typed.size() == std::strlen(utf8)) start = start->next;
    const guint n = g_list_length(rows);
    GList* at = start ? start : rows;
    for (guint k = 0; k < n && at; ++k) {
        GtkWidget* row = GTK_WIDGET(at->data);
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(row));
        if (gtk_widget_get_sensitive(row) && GTK_IS_LABEL(label)) {
            gchar* text = g_utf8_casefold(gtk_label_get_text(GTK_LABEL(label)), -1);
            const bool found = g_str_has_prefix(text, wanted);
            g_free(text);
            if (found) {
                gtk_menu_shell_select_item(GTK_MENU_SHELL(menu), row);
                break;
            }
        }
        at = at->next ? at->next : rows;
    }
    g_list_free(rows);
    g_free(wanted);
    return TRUE;
}

void option_menu_free(OptionMenu* m) {
    g_signal_handlers_disconnect_by_data(m->options, m);
    g_object_unref(m->options);
    gtk_widget_destroy(m->menu);
    g_object_unref(m->menu);
    delete m;
}

// Closes the list once, whoever closes it (a choice, Escape or a click
// elsewhere, or the page); what is left goes when GTK is done with the menu.
void option_menu_close(OptionMenu* m) {
    if (m->closed) return;
    m->closed = true;
    gtk_menu_popdown(GTK_MENU(m->menu));
    webkit_option_menu_close(m->options);
    g_idle_add([](gpointer p) { option_menu_free(static_cast<OptionMenu*>(p)); return G_SOURCE_REMOVE; }, m);
}

// Prints the rows of a shown list as their labels hold them, for the
// window's tests (ZENTARIL_SHELL_MENUS): a heading as {"heading": text}.
void print_option_menu(GtkWidget* menu) {
    Json rows = Json::array();
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* c = children; c; c = c->next) {
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(c->data));
        const char* text = GTK_IS_LABEL(label) ? gtk_label_get_text(GTK_LABEL(label)) : "";
        if (g_object_get_data(G_OBJECT(c->data), "zentaril-heading"))
            rows.push_back({{"heading", text}});
        else
            rows.push_back(text);
    }
    g_list_free(children);
    fmt::print(stderr, "zentaril: option menu: {}\n", js_value(rows));
}

gboolean on_show_option_menu(WebKitWebView* view, WebKitOptionMenu* options, GdkEvent* event, GdkRectangle* rectangle,
                             gpointer) {
    auto* m = new OptionMenu;
    m->options = WEBKIT_OPTION_MENU(g_object_ref(options));
    m->menu = GTK_WIDGET(g_object_ref(gtk_menu_new()));
    gtk_menu_attach_to_widget(GTK_MENU(m->menu), GTK_WIDGET(view), nullptr);
    if (rectangle) gtk_widget_set_size_request(m->menu, rectangle->width, -1);
    GtkWidget* selected = nullptr;
    const guint n = webkit_option_menu_get_n_items(options);
    for (guint i = 0; i < n; ++i) {
        WebKitOptionMenuItem* item = webkit_option_menu_get_item(options, i);
        const char* text = webkit_option_menu_item_get_label(item);
        GtkWidget* label = gtk_label_new(nullptr);
        gtk_label_set_text(GTK_LABEL(label), text ? text : "");
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        GtkWidget* row = gtk_menu_item_new();
        gtk_container_add(GTK_CONTAINER(row), label);
        if (webkit_option_menu_item_is_group_label(item)) {
            PangoAttrList* bold = pango_attr_list_new();
            pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
            gtk_label_set_attributes(GTK_LABEL(label), bold);
            pango_attr_list_unref(bold);
            gtk_widget_set_sensitive(row, FALSE);
            g_object_set_data(G_OBJECT(row), "zentaril-heading", GINT_TO_POINTER(1));
        } else {
            if (webkit_option_menu_item_is_group_child(item)) gtk_widget_set_margin_start(label, 12);
            gtk_widget_set_sensitive(row, webkit_option_menu_item_is_enabled(item));
            if (const char* tip = webkit_option_menu_item_get_tooltip(item); tip && *tip)
                gtk_widget_set_tooltip_text(row, tip);
            if (webkit_option_menu_item_is_selected(item)) selected = row;
            g_object_set_data(G_OBJECT(row), "zentaril-index", GUINT_TO_POINTER(i));
            g_signal_connect(row, "activate", G_CALLBACK(+[](GtkMenuItem* row, OptionMenu* m) {
                                 if (m->closed) return;
                                 webkit_option_menu_activate_item(
                                     m->options, GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(row), "zentaril-index")));
                             }),
                             m);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(m->menu), row);
    }
    gtk_widget_show_all(m->menu);
    // GTK deactivates the menu before it activates the chosen row, so the
    // list closes once that has run.
    g_signal_connect(m->menu, "deactivate", G_CALLBACK(+[](GtkMenuShell*, OptionMenu* m) {
                         if (m->closed) return;
                         g_idle_add([](gpointer p) { option_menu_close(static_cast<OptionMenu*>(p)); return G_SOURCE_REMOVE; }, m);
                     }),
                     m);
    g_signal_connect(m->menu, "key-press-event", G_CALLBACK(on_option_menu_key), m);
    g_signal_connect(options, "close", G_CALLBACK(+[](WebKitOptionMenu*, OptionMenu* m) { option_menu_close(m); }), m);
    GdkRectangle at = rectangle ? *rectangle : GdkRectangle{0, 0, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(m->menu), gtk_widget_get_window(GTK_WIDGET(view)), &at, GDK_GRAVITY_SOUTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, event);
    if (selected) gtk_menu_shell_select_item(GTK_MENU_SHELL(m->menu), selected);
    if (std::getenv("ZENTARIL_SHELL_MENUS")) print_option_menu(m->menu);
    return TRUE;
}

// ------------------------------------------------------------ the windows

ShellWindow& Shell::make_window(const std::string& label, const std::string& address, bool decorated,
                                ShellWindow* related) {
    auto owned = std::make_unique<ShellWindow>();
    ShellWindow& w = *owned;
    w.shell = this;
    w.label = label;
    w.decorated = decorated;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string script = fmt::format("({})({},{});", shell_bridge_js, js_string(label), decorated);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    webkit_user_content_manager_register_script_message_handler(content, "zentaril");
    g_signal_connect(content, "script-message-received::zentaril", G_CALLBACK(on_script_message), &w);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.page_dir.has_value());
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, options_.page_dir.has_value());
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // Copy and Paste of the page go through the web view's clipboard
    // interface; without this WebKit refuses both outside a user gesture it
    // recognises, and a paste event carries no picture.
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);

    GObject* view_object = related
        ? static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related->view,
                                             "user-content-manager", content, "settings", settings, nullptr))
        : static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                             content, "settings", settings, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    w.view = WEBKIT_WEB_VIEW(view_object);

    GtkWidget* window_widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w.window = GTK_WINDOW(window_widget);
    gtk_window_set_title(w.window, "Zentaril");
    gtk_window_set_decorated(w.window, decorated);
    gtk_window_set_resizable(w.window, TRUE);
    gtk_container_add(GTK_CONTAINER(window_widget), GTK_WIDGET(w.view));

    GtkWidget* view_widget = GTK_WIDGET(w.view);
    gtk_widget_add_events(view_widget, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
    g_signal_connect(view_widget, "button-press-event", G_CALLBACK(on_button_press), &w);
    g_signal_connect(view_widget, "motion-notify-event", G_CALLBACK(on_motion), &w);
    g_signal_connect(view_widget, "drag-motion", G_CALLBACK(on_drag_motion), &w);
    g_signal_connect(view_widget, "drag-leave", G_CALLBACK(on_drag_leave), &w);
    g_signal_connect(view_widget, "drag-drop", G_CALLBACK(on_drag_drop), &w);
    g_signal_connect(view_widget, "drag-data-received", G_CALLBACK(on_drag_data), &w);
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(w.view, "permission-request", G_CALLBACK(on_permission), nullptr);
    g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &w);
    g_signal_connect(w.view, "show-option-menu", G_CALLBACK(on_show_option_menu), nullptr);
    g_signal_connect(window_widget, "delete-event", G_CALLBACK(on_delete), &w);
    g_signal_connect(window_widget, "destroy", G_CALLBACK(on_destroy), &w);
    g_signal_connect(window_widget, "configure-event", G_CALLBACK(on_configure), &w);
    g_signal_connect(window_widget, "window-state-event", G_CALLBACK(on_window_state), &w);
    g_signal_connect(window_widget, "focus-in-event", G_CALLBACK(on_focus), &w);
    g_signal_connect(window_widget, "focus-out-event", G_CALLBACK(on_focus), &w);

    const std::string uri = fmt::format("{}://{}/{}", page_scheme, page_host, address);
    webkit_web_view_load_uri(w.view, uri.c_str());
    windows_.emplace(label, std::move(owned));
    return w;
}

void Shell::restore_state(ShellWindow& w) {
    WindowState opening{main_width, main_height, std::nullopt, std::nullopt, false};
    if (options_.remember_window_state)
        if (const auto kept = read_window_state(state_file(), w.label)) opening = at_least(*kept, main_min_width, main_min_height);
    gtk_window_set_default_size(w.window, opening.width, opening.height);
    w.state = opening;
    if (opening.x && opening.y) {
        // A place on a screen that is no longer there is forgotten, so the
        // window never opens out of sight.
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
        const GdkRectangle window_area{*opening.x, *opening.y, opening.width, opening.height};
        bool visible = false;
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            GdkRectangle monitor_area, shared;
            gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &monitor_area);
            if (gdk_rectangle_intersect(&window_area, &monitor_area, &shared) && shared.width >= 64 &&
                shared.height >= 32)
                visible = true;
        }
        if (visible) gtk_window_move(w.window, *opening.x, *opening.y);
    }
    if (opening.maximized) gtk_window_maximize(w.window);
}

void Shell::window_destroyed(ShellWindow& w) {
    const std::string label = w.label;
    if (label == "main") {
        if (options_.remember_window_state) {
            if (auto written = write_window_state(state_file(), label, w.state); !written)
                fmt::print(stderr, "zentaril: the window's size and place weren't kept: {}\n", written.error());
        }
    }
    // The window object goes after this signal, when GTK is done with it.
    auto node = windows_.extract(label);
    if (!node.empty())
        g_idle_add_full(G_PRIORITY_HIGH, [](gpointer p) { delete static_cast<ShellWindow*>(p); return G_SOURCE_REMOVE; },
                        node.mapped().release(), nullptr);
    if (label == "main") {
        // Destroying the main window ends the program, preview and all.
        std::vector<GtkWidget*> others;
        for (auto& [other_label, other] : windows_) others.push_back(GTK_WIDGET(other->window));
        for (GtkWidget* other : others) gtk_widget_destroy(other);
        gtk_main_quit();
    }
}

// A later start's files: opened by the main window's page, which comes
// to the front. A message that is not the hand-over's is dropped.
void Shell::take_handover() {
    auto message = zentaril::take_local_message(options_.handover_socket, size_t{1} << 20, 2000, "ok\n");
    if (!message || !*message) return;
    const Json value = Json::parse(**message, nullptr, false);
    if (value.is_discarded() || !value.is_object() || !value.contains("open") || !value["open"].is_array()) return;
    std::vector<std::string> paths;
    for (const Json& path : value["open"])
        if (path.is_string() && !path.get<std::string>().empty()) paths.push_back(path.get<std::string>());
    ShellWindow* main = find("main");
    if (!main) return;
    gtk_window_present(main->window);
    if (paths.empty()) return;
    if (!opens_taken_) {
        pending_opens_.insert(pending_opens_.end(), paths.begin(), paths.end());
        return;
    }
    Json list = Json::array();
    for (const std::string& path : paths) list.push_back(path);
    send_event(*main, "zentaril://open-files", {{"paths", list}}, "main");
}

int Shell::run() {
    pending_opens_ = options_.open_paths;
    const std::filesystem::path storage = options_.data_dir / "webview";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (storage / "data").c_str(), "base-cache-directory", (storage / "cache").c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    const std::string scheme(page_scheme);
    webkit_web_context_register_uri_scheme(
        context_, scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Shell*>(self)->handle_scheme(request); },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    ShellWindow& main = make_window("main", "index.html", false, nullptr);
    gtk_widget_set_size_request(GTK_WIDGET(main.view), main_min_width, main_min_height);
    GdkGeometry hints{};
    hints.min_width = main_min_width;
    hints.min_height = main_min_height;
    gtk_window_set_geometry_hints(main.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    restore_state(main);
    gtk_widget_show_all(GTK_WIDGET(main.window));
    gtk_window_present(main.window);

    // A termination signal ends the program as destroying the main window
    // does, so the window's state is kept.
    const auto stop = +[](gpointer self) -> gboolean {
        if (ShellWindow* main = static_cast<Shell*>(self)->find("main")) gtk_widget_destroy(GTK_WIDGET(main->window));
        return G_SOURCE_CONTINUE;
    };
    const guint term = g_unix_signal_add(SIGTERM, stop, this);
    const guint interrupt = g_unix_signal_add(SIGINT, stop, this);
    guint handover = 0;
    if (options_.handover_socket >= 0)
        handover = g_unix_fd_add(
            options_.handover_socket, G_IO_IN,
            +[](gint, GIOCondition, gpointer self) -> gboolean {
                static_cast<Shell*>(self)->take_handover();
                return G_SOURCE_CONTINUE;
            },
            this);
    gtk_main();
    finish_beside_calls();
    g_source_remove(term);
    g_source_remove(interrupt);
    if (handover) {
        // A later start finds no socket and opens a window of its own.
        g_source_remove(handover);
        std::error_code ignored;
        std::filesystem::remove(options_.handover_path, ignored);
        ::close(options_.handover_socket);
    }
    // Let the windows' last idle work (freeing them) run; the web views'
    // own timers may keep sources ready, so this is bounded.
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    return 0;
}

}  // namespace

std::string handover_message(const std::vector<std::string>& paths) {
    Json list = Json::array();
    for (const std::string& path : paths) list.push_back(path);
    return Json{{"open", list}}.dump();
}

int run_shell(zentaril_api::App& app, const ShellOptions& options) {
    Shell shell(app, options);
    return shell.run();
}

}  // namespace zentaril_app
