#pragma once
// Shared pieces of the command-line end-to-end tests: the test copy of the program run with a
// scrubbed environment, and small file helpers.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace pelgrin::e2e {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;

inline testing::ProgramRun pelgrin(std::vector<std::string> args, Env env = {},
                                   testing::RunOptions options = {}) {
    options.args = std::move(args);
    options.env = std::move(env);
    return testing::run_program(PELGRIN_EXE, options);
}

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// An executable shell script.
inline void put_script(const fs::path& path, const std::string& body) {
    testing::put_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// A directory for PATH holding only `which` (so that lookups work) and what a test adds.
inline fs::path tool_dir(const testing::TempDir& tmp) {
    fs::path bin = tmp / "bin";
    fs::create_directories(bin);
    fs::create_symlink("/usr/bin/which", bin / "which");
    return bin;
}

// The shared KiCad fixture library, when this checkout has it.
inline fs::path fixture_library() {
    return fs::path(PELGRIN_SOURCE_DIR) / "../shared/fixtures/library";
}

}  // namespace pelgrin::e2e
