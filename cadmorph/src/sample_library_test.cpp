/*
 * Exercises the sample library writer, which runs once per suite into a temporary directory named
 * after the process ID that every test in the suite reads. The tests check the written file set,
 * the colours and solids in each STEP model, the shape of the KiCad text, the single info.json and
 * the command-line entry point with its usage errors. one_balanced_list is a minimal s-expression
 * checker, tested on its own at the end.
 */
#include "sample_library.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "model.h"

namespace cadmorph {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// An s-expression is balanced and has exactly one top-level list; strings may hold parentheses.
bool one_balanced_list(const std::string& text) {
    int depth = 0, lists = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // A backslash inside a string skips the next character, so an escaped quote does not
            // end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"')
            in_string = true;
        else if (c == '(') {
            // Only lists opened at depth zero are counted; for example "(a) (b)" counts two and is
            // rejected.
            if (depth++ == 0) ++lists;
        } else if (c == ')') {
            if (--depth < 0) return false;
        } else if (depth == 0 && !std::isspace(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return depth == 0 && !in_string && lists == 1;
}

class SampleLibrary : public ::testing::Test {
  protected:
    // The directory and MPN list live on the heap in static pointers so every test in the suite
    // shares one written library; remove_all first clears leftovers from an earlier run with the
    // same process ID.
    static void SetUpTestSuite() {
        dir_ = new fs::path(fs::temp_directory_path() /
                            ("cadmorph-sample-" + std::to_string(::getpid())));
        fs::remove_all(*dir_);
        auto written = write_sample_library(*dir_);
        ASSERT_TRUE(written) << written.error();
        mpns_ = new std::vector<std::string>(*written);
    }
    static void TearDownTestSuite() {
        fs::remove_all(*dir_);
        delete dir_;
        delete mpns_;
    }
    static fs::path* dir_;
    static std::vector<std::string>* mpns_;
};
fs::path* SampleLibrary::dir_ = nullptr;
std::vector<std::string>* SampleLibrary::mpns_ = nullptr;

TEST_F(SampleLibrary, WritesTheFivePackagesAsChipDirectories) {
    const std::set<std::string> expected = {"SAMPLE-DIP8", "SAMPLE-QFN32", "SAMPLE-SOIC8",
                                            "SAMPLE-SOT23", "SAMPLE-TO220"};
    EXPECT_EQ(std::set<std::string>(mpns_->begin(), mpns_->end()), expected);
    for (const auto& mpn : *mpns_) {
        const fs::path chip = *dir_ / mpn;
        for (const std::string& name : {mpn + ".step", mpn + ".kicad_sym", mpn + ".kicad_mod"}) {
            EXPECT_TRUE(fs::is_regular_file(chip / name)) << name;
        }
        EXPECT_TRUE(fs::exists(chip / ".thumb-pending")) << mpn;
    }
}

TEST_F(SampleLibrary, EveryModelLoadsWithBodyLeadAndMarkColours) {
    for (const auto& mpn : *mpns_) {
        auto model = load_step_file(*dir_ / mpn / (mpn + ".step"));
        ASSERT_TRUE(model) << mpn << ": " << model.error();
        // Each model must have at least three solids and exactly three distinct colours, each
        // matched within 0.01 per channel.
        EXPECT_GE(model->solid_count, 3) << mpn;
        ASSERT_EQ(model->colors.size(), 3u) << mpn;
        for (const Rgb& want : {kBodyColor, kLeadColor, kMarkColor}) {
            bool found = false;
            for (const Rgb& c : model->colors) {
                found |= std::abs(c.r - want.r) < 0.01 && std::abs(c.g - want.g) < 0.01 &&
                         std::abs(c.b - want.b) < 0.01;
            }
            EXPECT_TRUE(found) << mpn << " lacks colour " << want.r;
        }
        // Every face must carry a colour, not only the solids.
        for (const auto& face : model->faces) EXPECT_TRUE(face.color.has_value()) << mpn;
    }
}

TEST_F(SampleLibrary, KicadSourcesAreSingleBalancedListsNamingTheChip) {
    for (const auto& mpn : *mpns_) {
        const std::string sym = slurp(*dir_ / mpn / (mpn + ".kicad_sym"));
        const std::string mod = slurp(*dir_ / mpn / (mpn + ".kicad_mod"));
        EXPECT_TRUE(one_balanced_list(sym)) << sym;
        EXPECT_TRUE(one_balanced_list(mod)) << mod;
        // rfind with position 0 returning 0 tests that the text starts with the prefix.
        EXPECT_EQ(sym.rfind("(kicad_symbol_lib", 0), 0u);
        EXPECT_EQ(mod.rfind("(footprint \"" + mpn + "\"", 0), 0u);
        EXPECT_NE(sym.find("(symbol \"" + mpn + "\""), std::string::npos);
    }
}

TEST_F(SampleLibrary, ExactlyOneChipChoosesAnotherUpAxis) {
    int with_info = 0;
    for (const auto& mpn : *mpns_) {
        const fs::path info = *dir_ / mpn / "info.json";
        if (!fs::exists(info)) continue;
        ++with_info;
        // Only the TO-220 sets an up axis, and it sets "-y".
        EXPECT_NE(slurp(info).find("\"chosen_up_axis\": \"-y\""), std::string::npos);
    }
    EXPECT_EQ(with_info, 1);
}

TEST(SampleLibraryCommand, WritesTheLibraryAndRefusesBadUsage) {
    const fs::path dir =
        fs::temp_directory_path() / ("cadmorph-sample-cli-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const std::string exe = CADMORPH_EXE;
    // The directory is single-quoted for the shell; CADMORPH_EXE names the built program.
    FILE* out = ::popen((exe + " sample-library '" + dir.string() + "'").c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string printed;
    char buf[256];
    while (std::fgets(buf, sizeof buf, out)) printed += buf;
    // pclose returns the child's wait status, so 0 means a normal exit with code 0.
    EXPECT_EQ(::pclose(out), 0);
    EXPECT_NE(printed.find("wrote " + (dir / "SAMPLE-QFN32").string() + "\n"), std::string::npos)
        << printed;
    EXPECT_TRUE(fs::is_regular_file(dir / "SAMPLE-QFN32" / "SAMPLE-QFN32.step"));
    fs::remove_all(dir);
    for (const char* args : {"sample-library", "sample-library a b"}) {
        const int status = std::system((exe + " " + args + " 2>/dev/null").c_str());
        // A missing directory argument and an extra argument must both end with exit code 2;
        // stderr is discarded.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args;
    }
}

TEST(SampleLibraryChecker, RejectsUnbalancedOrTrailingText) {
    // The parenthesis inside the quoted string must not count, so this balanced list passes.
    EXPECT_TRUE(one_balanced_list("(a \"b)\" (c))\n"));
    EXPECT_FALSE(one_balanced_list("(a (b)"));
    EXPECT_FALSE(one_balanced_list("(a))"));
    EXPECT_FALSE(one_balanced_list("(a) (b)"));
}

}  // namespace
}  // namespace cadmorph
