// status, config, health and touch-pending.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cli_e2e.h"
#include "support/fake_service.h"

namespace pelgrin::e2e {
namespace {

// Runs status, touch-pending, config and health against a library root and a PATH that each test
// builds under its own temp directory. SetUp creates an empty library and a tool directory and
// puts both in the environment. chip() adds a chip directory on demand. Status output is read from
// the file names present in a chip directory. Health probes stub scripts on PATH, a fake service
// or a dead port, and the library root, and reports status 2 when any of them is unavailable.
class CliInspection : public ::testing::Test {
  protected:
    void SetUp() override {
        lib = tmp / "lib";
        fs::create_directories(lib);
        bin = tool_dir(tmp);
        env = {{"FERROW_LIBRARY", lib.string()}, {"PATH", bin.string()}};
    }
    fs::path chip(const std::string& mpn) {
        fs::create_directories(lib / mpn);
        return lib / mpn;
    }
    testing::TempDir tmp;
    fs::path lib, bin;
    Env env;
};

TEST_F(CliInspection, StatusOfFixtureChipPrintsFiveLines) {
    fs::path source = fixture_library() / "NE555DR";
    if (!fs::is_directory(source)) GTEST_SKIP() << "no fixture library";
    fs::copy(source, lib / "NE555DR", fs::copy_options::recursive);
    // Adds owner write permission to every copied entry, so the copies can be changed and removed
    // even when the checkout's files are read-only.
    for (const auto& entry : fs::recursive_directory_iterator(lib)) {
        fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
    }
    fs::permissions(lib / "NE555DR", fs::perms::owner_write, fs::perm_options::add);
    auto run = pelgrin({"status", "NE555DR"}, env);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              "NE555DR\n"
              "  dir        " +
                  (lib / "NE555DR").string() +
                  "\n"
                  "  sources    sym=✓  mod=✓  step=✓\n"
                  "  thumbs     sym=·  fp=·  3d=·\n"
                  "  pending    yes (.thumb-pending)\n");
}

TEST_F(CliInspection, StatusMarksFollowTheFileNames) {
    fs::path dir = chip("U1");
    // A .stp extension counts as a STEP source, just like .step.
    testing::put_file(dir / "U1.stp", "x");
    testing::put_file(dir / "U1-3d-iso-zdown.png", "x");
    testing::put_file(dir / "U1-symbol.svg", "x");
    fs::create_directories(dir / "U1-footprint.svg");  // a directory is not a thumbnail
    fs::create_directories(dir / ".thumb-pending");    // but any entry marks it pending
    auto run = pelgrin({"status", "U1"}, env);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "U1\n"
              "  dir        " +
                  dir.string() +
                  "\n"
                  "  sources    sym=·  mod=·  step=✓\n"
                  "  thumbs     sym=✓  fp=·  3d=·\n"
                  "  pending    yes (.thumb-pending)\n");
}

TEST_F(CliInspection, StatusAndTouchPendingOfMissingChipFail) {
    testing::put_file(lib / "AFILE", "not a directory");
    // The four names are a chip that does not exist, a regular file, the parent directory and an
    // empty name. Each error shows the name joined to the library path, unresolved.
    for (std::string mpn : {"NOPE", "AFILE", "..", ""}) {
        for (std::string command : {"status", "touch-pending"}) {
            SCOPED_TRACE(command + " '" + mpn + "'");
            auto run = pelgrin({command, mpn}, env);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "ERROR: chip not in library: " + (lib / mpn).string() + "\n");
        }
    }
    // An empty name would join to the library root itself, so this confirms that touch-pending
    // wrote no marker there.
    EXPECT_FALSE(fs::exists(lib / ".thumb-pending"));
}

TEST_F(CliInspection, TouchPendingCreatesOrEmptiesTheMarker) {
    fs::path dir = chip("U2");
    auto first = pelgrin({"touch-pending", "U2"}, env);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out, "OK: marked U2 as pending — next `scan` will re-render\n");
    EXPECT_TRUE(fs::is_regular_file(dir / ".thumb-pending"));

    // An existing marker with content is truncated to zero bytes instead of being left alone.
    testing::put_file(dir / ".thumb-pending", "old text");
    EXPECT_EQ(pelgrin({"touch-pending", "U2"}, env).status, 0);
    EXPECT_EQ(fs::file_size(dir / ".thumb-pending"), 0u);
}

TEST_F(CliInspection, TouchPendingReportsAMarkerItCannotWrite) {
    fs::path dir = chip("U3");
    // A directory at the marker path cannot be opened as a file, and the error line carries the
    // system error text.
    fs::create_directories(dir / ".thumb-pending");
    auto run = pelgrin({"touch-pending", "U3"}, env);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "ERROR: touch " + (dir / ".thumb-pending").string() + ": Is a directory\n");
}

TEST_F(CliInspection, ConfigShowsRootToolsAndBuiltInServiceUrl) {
    put_script(bin / "kicad-cli", "exit 0\n");
    Env e = env;
    // The service variable is ignored: config still shows the built-in loopback URL.
    e.emplace_back("CADMORPH_SERVICE_API", "http://elsewhere.invalid");
    auto run = pelgrin({"config"}, e);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "library root:     " + lib.string() +
                           "\n"
                           "kicad-cli:        " +
                           (bin / "kicad-cli").string() +
                           "\n"
                           "cadmorph:         (not on PATH)\n"
                           "service-cadmorph: http://127.0.0.1:8790\n");
}

TEST_F(CliInspection, ConfigWithoutWhichShowsNotOnPath) {
    // PATH names a directory that does not exist, so even which cannot be found and every tool
    // shows as not on PATH. Without FERROW_LIBRARY, a built-in root is printed.
    Env e = {{"PATH", (tmp / "empty").string()}};
    auto run = pelgrin({"config"}, e);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "library root:     /home/norv/project/ferrow/library\n"
              "kicad-cli:        (not on PATH)\n"
              "cadmorph:         (not on PATH)\n"
              "service-cadmorph: http://127.0.0.1:8790\n");
}

// A loopback address where nothing listens: the port is held but never listened on.
class DeadPort {
  public:
    // Binding to port 0 lets the kernel pick a free loopback port, and getsockname reads that port
    // back. No listen is ever called, so connections to it are refused for as long as the socket
    // stays open.
    DeadPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    // Closing the socket frees the port, so the object must outlive every run that uses its URL.
    ~DeadPort() { ::close(fd_); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    int fd_ = -1;
    int port_ = 0;
};

TEST_F(CliInspection, HealthWithNothingAvailablePrintsFourLinesAndStatusTwo) {
    DeadPort dead;
    Env e = {{"FERROW_LIBRARY", (tmp / "no-library").string()},
             {"PATH", bin.string()},
             {"PELGRIN_TEST_SERVICE_URL", dead.url()}};
    auto run = pelgrin({"health"}, e);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out,
              "kicad-cli         MISSING\n"
              "cadmorph          MISSING\n"
              "service-cadmorph  UNREACHABLE\n"
              "library           " +
                  (tmp / "no-library").string() + " (MISSING)\n");
}

TEST_F(CliInspection, HealthCountsToolsThatStartAndAskTheServiceForHealth) {
    put_script(bin / "kicad-cli", "exit 3\n");  // failing on "version" still counts as present
    // The cadmorph tool is looked up under the name norv-cadmorph.
    put_script(bin / "norv-cadmorph", "echo 1.0\n");
    testing::FakeService service;
    service.always("GET /health", testing::FakeReply::json(200, "{}"));
    Env e = env;
    // The base URL ends in a slash, yet exactly one request must reach /health.
    e.emplace_back("PELGRIN_TEST_SERVICE_URL", service.base_url() + "/");
    auto run = pelgrin({"health"}, e);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "kicad-cli         ok\n"
              "cadmorph          ok\n"
              "service-cadmorph  reachable\n"
              "library           " +
                  lib.string() + " (exists)\n");
    ASSERT_EQ(service.requests_to("/health").size(), 1u);

    // An error status is as bad as no answer; everything else still fine gives status 2.
    service.always("GET /health", testing::FakeReply::json(503, "{}"));
    auto failing = pelgrin({"health"}, e);
    EXPECT_EQ(failing.status, 2);
    EXPECT_NE(failing.out.find("service-cadmorph  UNREACHABLE\n"), std::string::npos);
}

TEST_F(CliInspection, HealthWithOnlyTheLibraryMissingIsStatusTwo) {
    put_script(bin / "kicad-cli", "exit 0\n");
    put_script(bin / "norv-cadmorph", "exit 0\n");
    testing::FakeService service;
    service.always("GET /health", testing::FakeReply::json(200, "{}"));
    fs::path missing = tmp / "gone";
    // Only the library root is missing here, which alone is enough for status 2.
    auto run = pelgrin({"health"}, {{"FERROW_LIBRARY", missing.string()},
                                    {"PATH", bin.string()},
                                    {"PELGRIN_TEST_SERVICE_URL", service.base_url()}});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.out.find("library           " + missing.string() + " (MISSING)\n"),
              std::string::npos);
}

}  // namespace
}  // namespace pelgrin::e2e
