// zentaril_embed_page: packs the built page (a folder of files) into a C++
// source file holding the table of embedded files, each file one Brotli
// stream, for the programs to serve.
//
//   zentaril_embed_page DIST_DIR OUTPUT.cpp

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Kind {
    std::string_view ext;
    std::string_view type;
};

// The content type a file is served with, from its extension.
std::string_view content_type(const fs::path& path) {
    static constexpr Kind kinds[] = {
        {".html", "text/html; charset=utf-8"},       {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},  {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},               {".svg", "image/svg+xml"},
        {".png", "image/png"},                       {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},                    {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
    };
    const std::string ext = path.extension().string();
    for (const Kind& k : kinds)
        if (k.ext == ext) return k.type;
    return "application/octet-stream";
}

bool read_file(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool compress(const std::string& in, std::vector<uint8_t>& out) {
    size_t size = BrotliEncoderMaxCompressedSize(in.size());
    if (size == 0) size = in.size() + 1024;
    out.resize(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                               reinterpret_cast<const uint8_t*>(in.data()), &size, out.data()))
        return false;
    out.resize(size);
    return true;
}

// A path as a C++ string literal: the page's file names are plain ASCII, but
// anything else is escaped rather than trusted.
std::string literal(std::string_view text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zentaril_embed_page DIST_DIR OUTPUT.cpp\n");
        return 2;
    }
    const fs::path dist = argv[1];
    const fs::path output = argv[2];
    std::error_code ec;
    if (!fs::is_directory(dist, ec)) {
        std::fprintf(stderr, "zentaril_embed_page: %s is not a folder\n", dist.c_str());
        return 1;
    }
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file()) files.push_back(it->path());
    if (ec) {
        std::fprintf(stderr, "zentaril_embed_page: can't list %s: %s\n", dist.c_str(), ec.message().c_str());
        return 1;
    }
    // Sorted, so that the same page always gives the same source file.
    std::sort(files.begin(), files.end());
    if (std::none_of(files.begin(), files.end(), [&](const fs::path& p) { return p == dist / "index.html"; })) {
        std::fprintf(stderr, "zentaril_embed_page: %s has no index.html\n", dist.c_str());
        return 1;
    }

    std::ostringstream src;
    src << "// Made by zentaril_embed_page from the built page; not to be edited.\n"
           "#include \"app/shared/embedded_files.h\"\n\n"
           "namespace zentaril_app {\nnamespace {\n\n";
    std::ostringstream table;
    size_t index = 0;
    for (const fs::path& path : files) {
        std::string bytes;
        if (!read_file(path, bytes)) {
            std::fprintf(stderr, "zentaril_embed_page: can't read %s\n", path.c_str());
            return 1;
        }
        std::vector<uint8_t> packed;
        if (!compress(bytes, packed)) {
            std::fprintf(stderr, "zentaril_embed_page: can't compress %s\n", path.c_str());
            return 1;
        }
        const std::string rel = path.lexically_relative(dist).generic_string();
        src << "// " << rel << ": " << bytes.size() << " bytes, " << packed.size() << " compressed\n";
        src << "const uint8_t file_" << index << "[] = {";
        for (size_t i = 0; i < packed.size(); ++i) {
            if (i % 24 == 0) src << "\n   ";
            src << ' ' << static_cast<unsigned>(packed[i]) << ',';
        }
        src << "\n};\n\n";
        table << "    {" << literal(rel) << ", " << literal(content_type(path)) << ", {file_" << index << ", "
              << packed.size() << "}},\n";
        ++index;
    }
    src << "const EmbeddedFile files[] = {\n" << table.str() << "};\n\n}  // namespace\n\n"
        << "std::span<const EmbeddedFile> embedded_files() { return files; }\n\n}  // namespace zentaril_app\n";

    // Leave the file alone when nothing changed, so the programs are not
    // linked again for nothing.
    const std::string text = src.str();
    std::string old;
    if (read_file(output, old) && old == text) return 0;
    const fs::path temp = output.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) {
            std::fprintf(stderr, "zentaril_embed_page: can't write %s\n", temp.c_str());
            return 1;
        }
    }
    fs::rename(temp, output, ec);
    if (ec) {
        std::fprintf(stderr, "zentaril_embed_page: can't write %s: %s\n", output.c_str(), ec.message().c_str());
        return 1;
    }
    return 0;
}
