// A fresh, empty directory for one test's files, made under the system's temporary directory on
// every platform (the Windows C runtime has no mkdtemp).
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace tavi_test {

// A directory named `prefix` and a random number that did not exist before; throws
// std::filesystem::filesystem_error when none can be made.
inline std::filesystem::path make_scratch_directory(const std::string& prefix) {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    const std::filesystem::path parent = std::filesystem::temp_directory_path();
    for (;;) {
        std::filesystem::path candidate = parent / (prefix + std::to_string(generator()));
        if (std::filesystem::create_directory(candidate)) {
            return candidate;
        }
    }
}

}  // namespace tavi_test
