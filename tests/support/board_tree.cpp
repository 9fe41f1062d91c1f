/*
 * Writes user and status files into directories it makes first, and reads a whole tree back into a
 * map for comparison.
 */
#include "support/board_tree.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fixture/board_fixture.h"

void PutUsers(const std::string& path, const std::vector<UserRecord>& users) {
    // path needs a slash: what precedes the last one is the directory to make.
    MakeDirectories(path.substr(0, path.rfind('/')));
    ASSERT_TRUE(WriteFileBytes(path, UserFileBytes(users)));
}

void PutStatus(const std::string& directory, const StatusRecord& status) {
    MakeDirectories(directory);
    ASSERT_TRUE(WriteFileBytes(directory + "/STATUS.DAT", StatusBytes(status)));
}

std::map<std::string, std::vector<uint8_t>> TreeFiles(const std::string& root) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::string path = entry.path().string();
        // The key keeps its leading slash, so root must not end in one: /t/DATA/USER.LST below /t
        // becomes /DATA/USER.LST.
        files[path.substr(root.size())] = ReadFileBytes(path);
    }
    return files;
}
