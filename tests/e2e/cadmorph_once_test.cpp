// `pelgrin once` against the real norv-cadmorph: its service renders the six orientations, its
// converter writes the features file, and pelgrin keys the renders into transparent icons.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "support/png_fixture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using pelgrin::testing::TempDir;

// Reads the whole file as bytes. The polling loop calls it repeatedly, and each call sees whatever
// the log holds so far.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// `norv-cadmorph serve` on a free loopback port, stopped at the end of the test.
class CadmorphServe {
  public:
    // Port 0 lets the server choose a free port. Its stdout goes to the log, stderr is discarded,
    // and it gets an empty environment.
    CadmorphServe(const std::string& exe, const fs::path& log) {
        std::vector<std::string> args{exe, "serve", "--host", "127.0.0.1", "--port", "0"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char* envp[] = {nullptr};
        // A spawn failure leaves pid_ at -1. That skips the polling loop and the kill in the
        // destructor, and url() stays empty, which the test asserts on.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The first line names the address it listens on.
        const std::regex line(R"(serving on (http://127\.0\.0\.1:\d+))");
        // Polls up to 200 times, 50 ms apart, so startup gets about ten seconds. The loop stops as
        // soon as the address is found.
        for (int i = 0; i < 200 && pid_ > 0 && url_.empty(); ++i) {
            std::smatch m;
            const std::string text = slurp(log);
            if (std::regex_search(text, m, line)) {
                url_ = m[1];
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }
    // Terminates and reaps the server. serve is declared after tmp, so this runs before the
    // temporary directory is removed.
    ~CadmorphServe() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    const std::string& url() const { return url_; }

  private:
    pid_t pid_ = -1;
    std::string url_;
};

TEST(CadmorphOnce, RendersSixOrientationsIntoTransparentIcons) {
#ifndef CADMORPH_EXE
    // Without the converter executable configured at build time there is nothing to run against.
    GTEST_SKIP() << "built without norv-cadmorph";
#else
    TempDir tmp;
    const fs::path lib = tmp / "library";
    const fs::path fixtures =
        fs::path(PELGRIN_SOURCE_DIR) / ".." / "shared" / "fixtures" / "library";
    std::string mpn = "NE555DR";
    // Uses the shared fixture chip when present, copying its files one by one and adding owner
    // read-write so the run can change the copies.
    if (fs::is_directory(fixtures / mpn)) {
        fs::create_directories(lib / mpn);
        for (const auto& entry : fs::directory_iterator(fixtures / mpn)) {
            fs::copy_file(entry.path(), lib / mpn / entry.path().filename());
            fs::permissions(lib / mpn / entry.path().filename(),
                            fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
        }
    } else {
        // No shared fixtures: the converter's own sample library gives a chip.
        pelgrin::testing::RunOptions make;
        make.args = {"sample-library", lib.string()};
        const auto made = pelgrin::testing::run_program(CADMORPH_EXE, make);
        ASSERT_EQ(made.status, 0) << made.err;
        // The chip is the first directory entry of the sample library; directory order is
        // unspecified.
        mpn = fs::directory_iterator(lib)->path().filename().string();
    }

    CadmorphServe serve(CADMORPH_EXE, tmp / "serve.log");
    ASSERT_FALSE(serve.url().empty()) << slurp(tmp / "serve.log");

    // The converter's own build directory goes first on PATH, so pelgrin finds the converter
    // there.
    const std::string bin_dir = fs::path(CADMORPH_EXE).parent_path().string();
    pelgrin::testing::RunOptions once;
    once.args = {"once", mpn};
    once.env = {{"PATH", bin_dir + ":/usr/bin:/bin"},
                {"FERROW_LIBRARY", lib.string()},
                {"CADMORPH_SERVICE_API", serve.url()}};
    once.cwd = tmp.path();
    // Six renders against the real service can be slow, so the run gets 120 seconds.
    once.timeout_seconds = 120;
    const auto run = pelgrin::testing::run_program(PELGRIN_EXE, once);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // The summary is the last line; rfind starts two bytes before the end to step over the final
    // newline. For "OK: a\n{...}\n" it finds the newline after `OK: a`, and the substring starts
    // at `{`.
    const std::string summary = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
    const auto doc = nlohmann::json::parse(summary);
    EXPECT_EQ(doc["3d"], true) << summary;

    const fs::path dir = lib / mpn;
    for (const char* suffix : {"", "-zdown", "-yup", "-ydown", "-xup", "-xdown"}) {
        const std::string base = mpn + "-3d-iso" + suffix;
        const auto render = pelgrin::testing::decode_png(slurp(dir / (base + ".png")));
        ASSERT_TRUE(render) << base;
        EXPECT_EQ(render->width, 320u);
        EXPECT_EQ(render->height, 240u);
        const auto icon = pelgrin::testing::decode_png(slurp(dir / (base + "-icon.png")));
        ASSERT_TRUE(icon) << base;
        const std::uint32_t w = icon->width, h = icon->height;
        // All four corners must be transparent and the centre opaque. So keying removed the
        // background but not the chip drawn in the middle.
        for (const auto& [x, y] : {std::pair{0u, 0u}, {w - 1, 0u}, {0u, h - 1}, {w - 1, h - 1}}) {
            EXPECT_EQ(icon->at(x, y)[3], 0) << base << " corner " << x << "," << y;
        }
        EXPECT_EQ(icon->at(w / 2, h / 2)[3], 255) << base << " centre";
    }
    // The converter's features give the manifest its bounding box.
    const auto features = nlohmann::json::parse(slurp(dir / (mpn + "-features.json")));
    // Only checks that the features file has an x extent as an array.
    EXPECT_TRUE(features["bbox_mm"]["x"].is_array());
#endif
}

}  // namespace
