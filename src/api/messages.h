#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/core_error.h"
#include "run/run_error.h"

namespace zentaril_api {

// The sentences the commands word file and engine failures with, so that
// every command says the same thing about the same situation.

// The path's file name, or the whole path when it has none (a root, a path
// ending in ".."); bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::string display_name(const std::filesystem::path& path);

// The whole path as text, bytes that are not UTF-8 becoming U+FFFD.
[[nodiscard]] std::string lossy_string(const std::filesystem::path& path);

// The text without the full stops it ends with, for a template that ends
// the sentence with exactly one.
[[nodiscard]] std::string without_final_stops(std::string text);

// True when both paths exist and, resolved by the file system, name the same
// file; false when either cannot be resolved.
[[nodiscard]] bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// A file-system error as the system words it: for an error number, its
// message and " (os error N)"; otherwise the error's own description.
[[nodiscard]] std::string io_error_string(const std::error_code& error);

// The text an error reply carries for an engine error.
[[nodiscard]] std::string error_string(zentaril::CoreError error);
[[nodiscard]] std::string error_text(const zentaril::CoreError& error);

// The text an error reply carries for a failure of the VICE and Ultimate
// clients: a message as it stands, a system error the system's way.
[[nodiscard]] std::string run_error_string(const zentaril::RunError& error);

// "{name} isn't there any more (moved or deleted?)." while the path is still
// gone; "Couldn't read {name}: not found" when it has come back meanwhile.
[[nodiscard]] std::string missing_file_message(const std::filesystem::path& path);

// The failure to read a file: gone, or "Couldn't read {name}: {system text}".
[[nodiscard]] std::string read_error_message(const std::filesystem::path& path,
                                             const std::error_code& error);

// "Couldn't open {name}: {reason}." for a file that failed to open as a
// project; a JSON failure is told apart by whether the file is an object
// with the key "zentaril" (another version) or not (not a project).
[[nodiscard]] std::string explain_open_error(const std::filesystem::path& path,
                                             const std::string& name,
                                             const zentaril::CoreError& error);
[[nodiscard]] std::string explain_open_error_at(const std::filesystem::path& path,
                                                const zentaril::CoreError& error);

// "Couldn't save {name}: {reason}."
[[nodiscard]] std::string explain_save_error(const std::filesystem::path& path,
                                             const zentaril::CoreError& error);

// "Couldn't {action}: its path holds a zero byte, which no file's path can
// hold." for a path given to be read or written ("save the project"): the system
// would read it only up to that byte, and the sentence names what was
// refused where the path itself can't be shown.
[[nodiscard]] std::string zero_byte_path_message(std::string_view action);

// The failure to keep the unsaved work in `recovery_folder` as a sentence
// the user can act on, for the failures they can mend: a folder this user
// may not write in, a disk mounted read-only, a full disk or a used-up
// quota. It names the folder (the nearest one that exists, when the
// recovery folder is still to be made) and what to do. Nothing for other
// failures, which are told as the system words them.
[[nodiscard]] std::optional<std::string> explain_keep_error(const std::filesystem::path& recovery_folder,
                                                            const zentaril::CoreError& error);

}  // namespace zentaril_api
