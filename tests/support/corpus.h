// Where the modules made by musicians are: $XMRING_CORPUS_DIR, or the corpus
// next to the project. Tests skip when there is none.
#pragma once
#include <cstdlib>
#include <filesystem>

namespace xmtest {

inline std::filesystem::path corpus_dir() {
    const char* env = std::getenv("XMRING_CORPUS_DIR");
    return env && *env ? std::filesystem::path(env) : std::filesystem::path(XMRING_CORPUS_DIR);
}

}  // namespace xmtest
