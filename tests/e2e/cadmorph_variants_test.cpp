// `pelgrin once` on a sample chip against a real `norv-cadmorph serve`: the shaded renders, the
// vector outlines and the name-lasered variants all land in the chip directory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace pelgrin {
namespace {

namespace fs = std::filesystem;
using testing::run_program;
using testing::RunOptions;
using testing::TempDir;

// Fixed location of the converter in the build tree; the test skips when it is not there.
const fs::path kCadmorph = fs::path(PELGRIN_BINARY_DIR) / "cadmorph" / "norv-cadmorph";

// Reads the whole file as bytes; the polling loop below sees whatever the log holds so far.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// `norv-cadmorph serve` on a free loopback port, stopped with the object.
class RealService {
  public:
    // Port 0 lets the server pick a free port. Its stdout goes to the log, where the address is
    // read from; stderr is discarded and the environment is empty.
    explicit RealService(const fs::path& dir) {
        const fs::path log = dir / "serve.log";
        // A long job threshold: every answer comes at once, without pelgrin's pauses between polls.
        std::vector<std::string> args = {kCadmorph.string(),   "serve", "--port", "0",
                                         "--job-threshold-ms", "120000"};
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
        // On spawn failure pid_ is -1, so no polling, no kill, and url() stays empty for the test
        // to assert on.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The first line names the address: "norv-cadmorph serving on http://127.0.0.1:PORT".
        static const std::regex address(R"(serving on (http://127\.0\.0\.1:\d+))");
        // Polls up to 500 times, 10 ms apart, so startup gets about five seconds.
        for (int i = 0; i < 500 && pid_ > 0 && url_.empty(); ++i) {
            std::smatch m;
            const std::string text = slurp(log);
            if (std::regex_search(text, m, address))
                url_ = m[1];
            else
                usleep(10'000);
        }
    }
    // Terminating and reaping here runs before tmp is removed, since the service object is
    // declared after it.
    ~RealService() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    const std::string& url() const { return url_; }

  private:
    pid_t pid_ = -1;
    std::string url_;
};

// Checks only the eight-byte PNG file signature, not the image itself.
bool is_png(const fs::path& path) {
    return slurp(path).starts_with("\x89PNG\r\n\x1a\n");
}

TEST(CadmorphVariants, OnceWritesOutlinesAndNameLaseredVariantsFromTheRealService) {
    if (!fs::exists(kCadmorph)) GTEST_SKIP() << "norv-cadmorph not built at " << kCadmorph;
    TempDir tmp;
    const fs::path lib = tmp / "lib";
    RunOptions make;
    make.args = {"sample-library", lib.string()};
    auto made = run_program(kCadmorph.string(), make);
    ASSERT_EQ(made.status, 0) << made.err;
    RealService service(tmp.path());
    ASSERT_FALSE(service.url().empty()) << slurp(tmp / "serve.log");

    // The smallest sample, shown lying on its side: the chosen pose drives the variants.
    const std::string mpn = "SAMPLE-SOT23";
    const fs::path chip = lib / mpn;
    // chosen_up_axis x drives the pose of the variants. The default-icon check below depends on
    // it.
    testing::put_file(chip / "info.json", R"({"chosen_up_axis": "x"})");
    RunOptions once;
    once.args = {"once", mpn};
    once.env = {{"FERROW_LIBRARY", lib.string()},
                {"CADMORPH_SERVICE_API", service.url()},
                {"HOME", tmp.path().string()},
                {"PATH", kCadmorph.parent_path().string() + ":/usr/bin:/bin"}};
    // The renders, outlines and variants against the real service get up to 180 seconds.
    once.timeout_seconds = 180;
    auto run = run_program(PELGRIN_EXE, once);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("\"3d\":true"), std::string::npos) << run.out;

    // Three sets of four views: plain, -named and -named90. Each must be an SVG with a viewBox,
    // drawn with that stroke colour and without a `<rect` element.
    for (const std::string suffix : {"", "-named", "-named90"}) {
        for (const std::string view : {"top", "front", "side", "iso"}) {
            const fs::path svg = chip / (mpn + "-3d-outline-" + view + suffix + ".svg");
            ASSERT_TRUE(fs::is_regular_file(svg)) << svg;
            const std::string text = slurp(svg);
            EXPECT_NE(text.find("viewBox=\""), std::string::npos) << svg;
            EXPECT_NE(text.find("stroke=\"#0d1117\""), std::string::npos) << svg;
            EXPECT_EQ(text.find("<rect"), std::string::npos) << svg;
            // The part name appears as text only in the top view of the named sets; the plain set
            // and the other views carry none.
            EXPECT_EQ(text.find(">" + mpn + "</text>") != std::string::npos,
                      view == "top" && !suffix.empty())
                << svg;
        }
    }
    // Each named variant has its own STEP model, render and icon, for example `<mpn>-named.step`
    // and `<mpn>-3d-iso-named.png`.
    for (const std::string suffix : {"named", "named90"}) {
        EXPECT_TRUE(slurp(chip / (mpn + "-" + suffix + ".step")).starts_with("ISO-10303-21;"));
        EXPECT_TRUE(is_png(chip / (mpn + "-3d-iso-" + suffix + ".png"))) << suffix;
        EXPECT_TRUE(is_png(chip / (mpn + "-3d-iso-" + suffix + "-icon.png"))) << suffix;
    }
    // The chosen pose's icon became the default icon.
    EXPECT_EQ(slurp(chip / (mpn + "-3d-iso-icon.png")),
              slurp(chip / (mpn + "-3d-iso-xup-icon.png")));

    const std::string manifest = slurp(chip / (mpn + "-thumbs.json"));
    // The manifest is searched as text for quoted file names, so its layout and key order do not
    // matter.
    for (const std::string file : {"-3d-iso.png", "-3d-iso-zdown.png", "-3d-iso-xup.png"}) {
        EXPECT_NE(manifest.find("\"" + mpn + file + "\""), std::string::npos) << file;
    }
    EXPECT_NE(manifest.find("\"bboxMm\""), std::string::npos);
}

}  // namespace
}  // namespace pelgrin
