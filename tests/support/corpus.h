// Where the modules made by musicians are: $XMRING_CORPUS_DIR, or the corpus
// beside the checkout (../shared/corpus). Tests skip, saying so, when there
// is none.
#pragma once
#include <cstdlib>
#include <filesystem>

namespace xmtest {

inline std::filesystem::path corpus_dir() {
    const char* env = std::getenv("XMRING_CORPUS_DIR");
    return env && *env ? std::filesystem::path(env) : std::filesystem::path(XMRING_SOURCE_DIR) / ".." / "shared" / "corpus";
}

// Real MOD and S3M modules: $XMRING_FORMATS_DIR, or ../shared/corpus-formats.
inline std::filesystem::path formats_corpus_dir() {
    const char* env = std::getenv("XMRING_FORMATS_DIR");
    return env && *env ? std::filesystem::path(env)
                       : std::filesystem::path(XMRING_SOURCE_DIR) / ".." / "shared" / "corpus-formats";
}

}  // namespace xmtest
