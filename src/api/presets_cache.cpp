#include "api/presets_cache.h"

#include <sys/stat.h>

#include "api/app.h"
#include "api/data_folder.h"

namespace zentaril_api {

PresetsCache::Stamp presets_file_stamp(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return PresetsCache::NoFile{};
    const int64_t nanoseconds = int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    return PresetsCache::FileStamp{nanoseconds, uint64_t(info.st_size)};
}

std::filesystem::path presets_file_path() { return data_folder() / "presets.json"; }

void refresh_presets_cache(PresetsCache& cache, const std::filesystem::path& path,
                           PresetsCache::Stamp stamp) {
    auto read = zentaril::read_presets_file(path);
    cache.stamp = stamp;
    if (read) cache.content = std::move(*read);
    else cache.content = read.error().text();
}

Locked<PresetsCache> App::load_presets() {
    Locked<PresetsCache> cache(presets_mutex_, presets_);
    const std::filesystem::path path = presets_file_path();
    PresetsCache::Stamp now = presets_file_stamp(path);
    if (!cache->stamp || !cache->content || !(*cache->stamp == now))
        refresh_presets_cache(*cache, path, now);
    return cache;
}

}  // namespace zentaril_api
