#pragma once
// Shared pieces of the batch command end-to-end tests: running the test copy of the program with
// a scrubbed environment, a library directory and the fake service on loopback.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_service.h"
#include "support/temp_dir.h"

namespace pelgrin::e2e {

namespace fs = std::filesystem;

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the test copy with `args` and only `env` (plus PATH) in its environment, in `cwd`.
inline ProgramRun run_pelgrin(const std::vector<std::string>& args,
                              const std::vector<std::string>& env, const fs::path& cwd) {
    const fs::path out_file = cwd / ".run-out";
    const fs::path err_file = cwd / ".run-err";
    std::vector<std::string> argv_text = {PELGRIN_EXE};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = env;
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    ProgramRun run;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int wstatus = 0;
        while (waitpid(pid, &wstatus, 0) < 0) {
        }
        run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = slurp(out_file);
    run.err = slurp(err_file);
    fs::remove(out_file);
    fs::remove(err_file);
    return run;
}

// A library under a temporary directory, the fake service and the fake converter on PATH.
class BatchEnv {
  public:
    testing::TempDir tmp;
    testing::FakeService service;
    fs::path lib = tmp / "library";
    fs::path work = tmp / "work";

    BatchEnv() {
        fs::create_directories(lib);
        fs::create_directories(work);
    }

    ProgramRun pelgrin(const std::vector<std::string>& args) {
        const char* path = std::getenv("PATH");
        return run_pelgrin(
            args,
            {"PATH=" + std::string(PELGRIN_SOURCE_DIR) +
                 "/tests/support/fakebin:" + (path ? path : "/usr/bin:/bin"),
             "FERROW_LIBRARY=" + lib.string(), "CADMORPH_SERVICE_API=" + service.base_url()},
            work);
    }

    fs::path dir(const std::string& mpn) const { return lib / mpn; }

    // A chip with the sources asked for; the model is any bytes (the fake service reads none).
    void make_chip(const std::string& mpn, bool step, bool pending, bool sources = true) {
        fs::create_directories(dir(mpn));
        if (step)
            testing::put_file(dir(mpn) / (mpn + ".step"), "ISO-10303-21;\nEND-ISO-10303-21;\n");
        if (sources) {
            testing::put_file(dir(mpn) / (mpn + ".kicad_sym"), "(kicad_symbol_lib)");
            testing::put_file(dir(mpn) / (mpn + ".kicad_mod"), "(footprint)");
        }
        if (pending) testing::put_file(dir(mpn) / ".thumb-pending", "");
    }

    // The shared chip library, copied and made writable; false when it is not there.
    bool copy_fixture_library() {
        const fs::path source =
            fs::path(PELGRIN_SOURCE_DIR) / ".." / "shared" / "fixtures" / "library";
        if (!fs::is_directory(source)) return false;
        fs::remove_all(lib);
        fs::copy(source, lib, fs::copy_options::recursive);
        fs::permissions(lib, fs::perms::owner_all, fs::perm_options::add);
        for (const auto& entry : fs::recursive_directory_iterator(lib)) {
            fs::permissions(entry.path(),
                            entry.is_directory() ? fs::perms::owner_all
                                                 : fs::perms::owner_read | fs::perms::owner_write,
                            fs::perm_options::add);
        }
        return true;
    }
};

}  // namespace pelgrin::e2e
