#include "app/shared/embedded_files.h"

#include <brotli/decode.h>

namespace zentaril_app {

const EmbeddedFile* find_embedded_file(std::string_view request_path) {
    if (!request_path.empty() && request_path.front() == '/') request_path.remove_prefix(1);
    if (request_path.empty()) request_path = "index.html";
    for (const EmbeddedFile& file : embedded_files())
        if (file.path == request_path) return &file;
    return nullptr;
}

std::optional<std::string> embedded_file_bytes(const EmbeddedFile& file) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::string out;
    size_t available_in = file.brotli.size();
    const uint8_t* next_in = file.brotli.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        uint8_t chunk[65536];
        size_t available_out = sizeof chunk;
        uint8_t* next_out = chunk;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                               &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

}  // namespace zentaril_app
