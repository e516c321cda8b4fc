#pragma once

// The folders every test area uses: the real exports and a fresh folder per test.

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace zembrix::test {

// The real exports: $ZEMBRIX_CORPUS, or the shared corpus beside the checkout
// (ZEMBRIX_CORPUS_DIR, set for every test in tests/CMakeLists.txt).
inline std::filesystem::path corpus_dir() {
    if (const char* env = std::getenv("ZEMBRIX_CORPUS")) return env;
    return ZEMBRIX_CORPUS_DIR;
}

// A fresh folder, removed with everything in it (also what was made read-only
// at its top) when it goes.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zembrix-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // The names of the entries directly in the folder, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace zembrix::test
