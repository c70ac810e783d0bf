#pragma once
// How pictures come into the program: a picture file opened as a new
// document with starting settings chosen for it, or as the new source of
// the open document.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/reply.h"
#include "core/picture/opened_picture.h"
#include "core/picture/source.h"
#include "core/result.h"

namespace zentaril_api {

class App;

// Whether a file counts as a C64 picture file: by the extension of its name
// (the text after its last ".", the whole name without one; ASCII case
// ignored), or a PNG whose bytes hold the text chunk of the program's own
// note, or a PETSCII editor's JSON file.
[[nodiscard]] bool is_c64_picture_file(std::string_view name, std::span<const uint8_t> bytes);
// Whether the name's extension is one of the C64 picture files', the files
// no ordinary picture decoder reads.
[[nodiscard]] bool has_c64_file_extension(std::string_view name);

// The refusal of a C64 picture file offered as the source of the open
// picture: it is a picture of its own, not a photograph to convert.
[[nodiscard]] std::string c64_file_as_source_refusal(const std::string& name);

// What the opener learns of a picture in one pass over its pixels: the
// number of distinct RGBA values, counted up to 65, and whether more than
// six in ten pixels equal their right-hand neighbour (big flat blocks, as
// scaled-up pixel art has).
struct PictureLook {
    uint32_t colours = 0;
    bool blocky = false;
};
[[nodiscard]] PictureLook look_at_picture(const zentaril::DecodedPicture& picture);

// Opens the file's bytes under `name`: with `keep` as the new source of the
// open document (one undoable step), otherwise as a new document whose
// starting settings come from the old one, the carry-over of the last
// picture, the preset for new pictures and the picture itself. The reply is
// the document state with "note" and "to_frame". Takes the document lock
// itself; every failure comes before it, so a failed open changes nothing.
// `glyphs` is the character set the user gave (base64), which a PETSCII
// editor's file is drawn with.
[[nodiscard]] CommandResult open_picture(App& app, const std::string& name,
                                         std::span<const uint8_t> bytes,
                                         const std::optional<std::filesystem::path>& path,
                                         bool keep, std::string_view glyphs = {});

// How a refusal for memory names the picture and what the user does once
// there is room: `subject` starts the sentence ("A.gif", "The source
// picture A.gif of A.zentaril"), `again` ends it ("open A.gif again"), and
// `smaller_helps` when the user chose this very picture and may open a
// smaller one instead.
struct PictureWords {
    std::string subject;
    std::string again;
    bool smaller_helps = false;
};
[[nodiscard]] inline PictureWords opening_words(const std::string& name) {
    return {name, "open " + name + " again", true};
}

// Lets go of the copies the open document's render keeps of its source (a
// later render makes them again), then gives the bytes of the decoded
// pictures the document holds (its source and the ones its history keeps),
// at most the picture memory limit: what a picture coming in beside them
// may not take. Takes the document lock for a moment.
[[nodiscard]] uint64_t pictures_held_for_opening(App& app);

// The sentence for a picture that couldn't be decoded for want of memory,
// with its size and what to do: the system had not the memory free, or the
// pictures held beside it (`held` bytes) left too little of the limit for a
// picture the limit alone would take. Nothing for any other error.
[[nodiscard]] std::optional<std::string> picture_memory_refusal(const PictureWords& words,
                                                                const zentaril::CoreError& error,
                                                                uint64_t held);

// The picture in a file's bytes, decoded to be opened under `name` within
// what the pictures the open document holds leave of the picture memory
// limit, so that the two never pass it together; or the sentence that tells
// the user why not: the file isn't a picture Zentaril reads, is damaged, or
// needs more memory than the limit leaves or the system has free. Takes the
// document lock for a moment, to count what it holds.
[[nodiscard]] zentaril::Result<zentaril::DecodedPicture> decode_for_opening(
    App& app, const std::string& name, std::span<const uint8_t> bytes);

// The sentence that the picture `name` of width x height needs more memory
// to open than is free.
[[nodiscard]] std::string not_free_to_open(const std::string& name, uint64_t width, uint64_t height);

// Runs `road`, which brings the decoded `picture` opened as `name` into the
// document: the system running out of memory on the way answers, as the
// decode would have, that the picture needs more memory than is free. The
// roads put the picture in last, so the document is then as it was.
template <typename Road>
[[nodiscard]] CommandResult with_room_for(const std::string& name, const zentaril::DecodedPicture& picture,
                                          Road&& road) {
    // The road takes the picture; its size is what the sentence needs.
    const uint64_t width = picture.width, height = picture.height;
    try {
        return std::forward<Road>(road)();
    } catch (const std::bad_alloc&) {
        return std::unexpected(not_free_to_open(name, width, height));
    }
}

// A copy of the file's bytes for a source opened from bytes (its project
// and recovery copies carry the file itself), or the sentence that there
// isn't the memory for it.
[[nodiscard]] zentaril::Result<std::shared_ptr<const std::vector<uint8_t>>> copy_of_file(
    const std::string& name, std::span<const uint8_t> bytes, const zentaril::DecodedPicture& picture);

// Makes the opened C64 picture file the new document, named `name`, and
// remembers the carried settings of the document it replaces, so that the
// next ordinary picture starts from them again. The reply is the document
// state with "opened_as" and "note". Takes the document lock itself.
[[nodiscard]] CommandResult open_c64_picture(App& app, const std::string& name,
                                             zentaril::OpenedPicture opened);

}  // namespace zentaril_api
