#pragma once
// The real update log beside the test executable. Tests that use it hold the CTest resource lock
// "dunekit_update_log", so they never run at the same time.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "update/update_log.hpp"

namespace dunekit::testing {

inline void clear_update_log() {
    std::filesystem::remove(update::update_log_path());
}

inline std::string read_update_log_text() {
    std::ifstream in(update::update_log_path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The messages of the log's lines, in order. Every line must have the form "[seconds] message".
inline std::vector<std::string> read_update_log() {
    static const std::regex kLine(R"(\[(0|[1-9][0-9]*)\] (.*))");
    std::vector<std::string> messages;
    std::istringstream lines(read_update_log_text());
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (!std::regex_match(line, match, kLine)) {
            ADD_FAILURE() << "malformed log line: " << line;
            continue;
        }
        messages.push_back(match[2]);
    }
    return messages;
}

}  // namespace dunekit::testing
