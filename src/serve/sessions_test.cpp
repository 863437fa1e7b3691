/*
 * Tests session naming, path containment and the generate and regenerate handlers against
 * temporary directories. The fixture points both the sessions root and the library at a fresh
 * temporary directory. It replaces the render steps with ones that fail at once, so each
 * generation a request starts ends quickly. Tests that start generations wait, through wait_idle,
 * for the worker to stop before checking later state or ending.
 */
#include "serve/sessions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/files.h"
#include "base/json_write.h"
#include "serve/generation.h"
#include "serve/session.h"
#include "support/temp_dir.h"

namespace pelgrin {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(CleanSessionName, KeepsLettersAndDigitsOfEveryScript) {
    struct Case {
        std::optional<std::string> in;
        std::string out;
    };
    // Each case runs through file_stem and the cleaning step. For example, "...word" has the stem
    // "..", which is refused. "   .step" cleans to "___", which is all underscores and becomes
    // "upload". The emoji becomes '_' and is trimmed. Invalid bytes become one '_' each after
    // lossy decoding.
    const Case cases[] = {
        {std::nullopt, "upload"},
        {"my part (rev B).STEP", "my_part__rev_B"},
        {"/home/u/models/NE555DR.step", "NE555DR"},
        {"dir/sub/", "upload"},
        {"/", "upload"},
        {"", "upload"},
        {"a/..", "upload"},
        {"   .step", "upload"},
        {"...word", "upload"},
        {"..", "upload"},
        {".", "upload"},
        {".hidden", ".hidden"},
        {"archive.tar.gz", "archive.tar"},
        {"Résistance-π_2.stp", "Résistance-π_2"},
        {"日本語モデル.step", "日本語モデル"},
        {"٣٤.step", "٣٤"},  // Arabic-Indic digits
        {"tab\there\x01.step", "tab_here"},
        {"bad\xff\xfe name.step", "bad___name"},
        {"__x__", "x"},
        {"a\\b.step", "a_b"},
        {"emoji😀.step", "emoji"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clean_session_name(c.in), c.out) << c.in.value_or("(none)");
    }
}

TEST(PathInside, ComparesWholeComponents) {
    EXPECT_TRUE(path_inside("/lib/chips/NE555", "/lib/chips"));
    EXPECT_TRUE(path_inside("/lib/chips", "/lib/chips"));
    EXPECT_TRUE(path_inside("/lib/chips/", "/lib/chips"));
    EXPECT_TRUE(path_inside("/lib/chips/A", "/lib/chips/"));
    // "chips2" differs from "chips" as a component, even though it shares the text prefix.
    EXPECT_FALSE(path_inside("/lib/chips2/A", "/lib/chips"));
    EXPECT_FALSE(path_inside("/lib", "/lib/chips"));
    EXPECT_FALSE(path_inside("lib/chips/A", "/lib/chips"));
}

// Lets a test hold the worker at its first render, so "running" can be observed.
std::atomic<bool> renders_released{true};

// Renders nothing: the steps fail at once, so workers end quickly.
class SessionsTest : public ::testing::Test {
  protected:
    // tmp_ is declared first, so it exists before the environment settings that use its path are
    // built, whatever the order of this list.
    SessionsTest()
        : saved_(render_steps()),
          sessions_env_("PELGRIN_SESSIONS", (tmp_ / "sessions").c_str()),
          library_env_("FERROW_LIBRARY", (tmp_ / "library").c_str()) {
        RenderSteps& s = render_steps();
        // While renders_released is false the worker spins here, so the session still reads as
        // running when the reply is taken.
        s.render_iso_png = [](auto&&...) -> Status {
            while (!renders_released.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return fail("offline");
        };
        s.key_transparent_icon = [](auto&&...) -> Status { return fail("offline"); };
        s.ensure_features_file = [](auto&&...) {};
        s.render_variants = [](auto&&...) -> Status { return fail("offline"); };
        discard_session();
    }
    // The destructor waits before restoring the saved render steps, so a worker still running
    // never switches to the real ones.
    ~SessionsTest() override {
        wait_idle();
        render_steps() = saved_;
        discard_session();
    }
    static void wait_idle() {
        // Polls about 5 seconds in 1 ms steps and returns quietly if the worker is still running
        // then.
        for (int i = 0; i < 5000; ++i) {
            bool running = false;
            with_session([&](Session* s) { running = s != nullptr && s->running; });
            if (!running) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    static Reply upload(std::string body, std::optional<std::string> name = "part.step",
                        std::optional<std::string> type = "application/step") {
        // GenerateRequest holds only a view of the body, so the bytes are kept in a local that
        // outlives handle_generate.
        std::string owned = std::move(body);
        return handle_generate({std::move(type), std::move(name), owned});
    }
    static Reply pick(std::string body, std::optional<std::string> type = "application/json") {
        return handle_generate({std::move(type), std::nullopt, body});
    }
    static Json state(const Reply& r) { return json_parse(r.body).value(); }

    TempDir tmp_;
    RenderSteps saved_;
    ScopedEnv sessions_env_;
    ScopedEnv library_env_;
};

const std::string kStep = "ISO-10303-21;\nHEADER;\nENDSEC;\n";

TEST_F(SessionsTest, RefusedRequestsAnswerTheirErrors) {
    testing::put_file(tmp_ / "library" / "NOSTEP" / "NOSTEP.kicad_sym", "");
    // The header sits at offset 600, past the 512 bytes that are searched, so this upload is
    // refused.
    std::string late(1000, ' ');
    late.replace(600, 12, "ISO-10303-21");
    struct Case {
        Reply reply;
        int status;
        std::string body;
    };
    // An empty expected body means only the status is checked; the first and seventh bodies are
    // checked after the loop. The last case has no content type, so it goes the upload path. Its
    // header lies inside the first 512 bytes, so it is accepted even though the body starts with
    // invalid bytes.
    const Case cases[] = {
        {pick("{nope"), 400, ""},
        {pick("[1]"), 400, R"({"error":"missing mpn"})"},
        {pick(R"({"mpn":5})"), 400, R"({"error":"missing mpn"})"},
        {pick(R"({"mpn":""})"), 400, R"({"error":"missing mpn"})"},
        {pick(R"({"other":"x"})", "text/plain; application/json"), 400,
         R"({"error":"missing mpn"})"},
        {pick(R"({"mpn":"../x"})"), 404, ""},
        {pick(R"({"mpn":"GONE"})", "application/json; charset=utf-8"), 404, ""},
        {upload(""), 400, "{\"error\":\"empty body \xE2\x80\x94 POST a STEP file\"}"},
        {upload(R"({"mpn":"GONE"})", "x.step", "APPLICATION/JSON"), 400,
         R"j({"error":"that does not look like a STEP file (no ISO-10303-21 header)"})j"},
        {upload(late), 400,
         R"j({"error":"that does not look like a STEP file (no ISO-10303-21 header)"})j"},
        {upload("\xff\xfeISO-10303 whatever", "x.step", std::nullopt), 200, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.reply.status, c.status) << c.reply.body;
        EXPECT_EQ(c.reply.content_type, "application/json");
        if (!c.body.empty()) {
            EXPECT_EQ(c.reply.body, c.body);
        }
    }
    EXPECT_TRUE(cases[0].reply.body.starts_with(R"({"error":"bad json: )")) << cases[0].reply.body;
    EXPECT_EQ(state(cases[6].reply)["error"],
              "chip not in library: " + (tmp_ / "library" / "GONE").string());
}

TEST_F(SessionsTest, RefusedUploadTouchesNothing) {
    EXPECT_EQ(upload("", "part.step").status, 400);
    EXPECT_EQ(upload("solid cube", "part.step").status, 400);
    // Neither refused upload may create the sessions root.
    EXPECT_FALSE(exists_follow(tmp_ / "sessions"));
}

TEST_F(SessionsTest, UploadWritesTheModelAndCleansTheDirectory) {
    // The worker is held only while the reply is built, so the reply reports running as true; the
    // test expects 24 slots.
    renders_released = false;
    Reply r = upload(kStep, "my part (rev B).STEP");
    renders_released = true;
    ASSERT_EQ(r.status, 200) << r.body;
    Json doc = state(r);
    EXPECT_EQ(doc["name"], "my_part__rev_B");
    EXPECT_EQ(doc["source"], "upload");
    EXPECT_EQ(doc["total"], 24);
    EXPECT_EQ(doc["running"], true);
    std::filesystem::path dir = tmp_ / "sessions" / "my_part__rev_B";
    EXPECT_EQ(read_file(dir / "my_part__rev_B.step").value(), kStep);
    struct stat st {};
    ASSERT_EQ(::stat((tmp_ / "sessions").c_str(), &st), 0);
    // prepare_root creates the root with mode 0700, and the test expects it to stay 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    wait_idle();

    // Each file is placed to test one cleaning rule: an old render, another ".step" model, a
    // subdirectory, and a ".step" name that is not valid UTF-8. The second upload must remove the
    // first and last, keep the other two, and replace the model.
    testing::put_file(dir / "my_part__rev_B-3d-iso.png", "old render");
    testing::put_file(dir / "other.step", "kept");
    testing::put_file(dir / "sub" / "inner.png", "kept");
    testing::put_file(dir / "bad\xff.step", "not text");
    std::string second = kStep + "second";
    ASSERT_EQ(upload(second, "my part (rev B).STEP").status, 200);
    EXPECT_FALSE(exists_follow(dir / "my_part__rev_B-3d-iso.png"));
    EXPECT_FALSE(exists_follow(dir / "bad\xff.step"));
    EXPECT_EQ(read_file(dir / "other.step").value(), "kept");
    EXPECT_TRUE(exists_follow(dir / "sub" / "inner.png"));
    EXPECT_EQ(read_file(dir / "my_part__rev_B.step").value(), second);
}

TEST_F(SessionsTest, EmptySessionsSettingMeansTheWorkingDirectory) {
    ScopedEnv empty("PELGRIN_SESSIONS", "");
    std::filesystem::path before = std::filesystem::current_path();
    // The working directory is switched only around the call, because an empty root makes the
    // session directory relative.
    std::filesystem::current_path(tmp_.path());
    Reply r = upload(kStep, "here.step");
    std::filesystem::current_path(before);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(exists_follow(tmp_ / "here" / "here.step"));
}

TEST_F(SessionsTest, PlantedLinkOrForeignRootIsRefused) {
    TempDir victim;
    testing::put_file(victim / "precious.txt", "keep me");
    std::filesystem::create_directories(tmp_ / "sessions");
    // A directory link stands where the "part" session directory would go. The upload must fail
    // without writing anything through it.
    std::filesystem::create_directory_symlink(victim.path(), tmp_ / "sessions" / "part");
    Reply r = upload(kStep, "part.step");
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(r.body.starts_with(R"({"error":"mkdir: )")) << r.body;
    EXPECT_EQ(read_file(victim / "precious.txt").value(), "keep me");
    EXPECT_FALSE(exists_follow(victim / "part.step"));

    // The test is skipped for the superuser, who owns "/".
    if (::geteuid() != 0) {
        // The root directory belongs to root.
        ScopedEnv foreign("PELGRIN_SESSIONS", "/");
        Reply f = upload(kStep, "part.step");
        EXPECT_EQ(f.status, 500);
        EXPECT_EQ(f.body, R"({"error":"mkdir: / is not owned by the current user"})");
    }
}

TEST_F(SessionsTest, UnwritableRootAndModelFail) {
    // A directory in place of the model file makes the open in write_model fail with "Is a
    // directory".
    std::filesystem::create_directories(tmp_ / "sessions" / "part" / "part.step");
    Reply w = upload(kStep, "part.step");
    EXPECT_EQ(w.status, 500);
    EXPECT_EQ(w.body, R"({"error":"write step: Is a directory"})");

    testing::put_file(tmp_ / "file", "");
    // A root below a regular file makes mkdir fail with "Not a directory".
    ScopedEnv under_file("PELGRIN_SESSIONS", (tmp_ / "file" / "root").c_str());
    Reply m = upload(kStep, "part.step");
    EXPECT_EQ(m.status, 500);
    EXPECT_EQ(m.body, R"({"error":"mkdir: Not a directory"})");
}

TEST_F(SessionsTest, LibraryPickAndRegenerate) {
    EXPECT_EQ(handle_regenerate().body, R"({"error":"nothing to regenerate yet"})");
    EXPECT_EQ(handle_regenerate().status, 409);

    testing::put_file(tmp_ / "library" / "NE555" / "NE555.step", kStep);
    Reply r = pick(R"({"mpn":"NE555"})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(state(r)["source"], "library");
    EXPECT_EQ(state(r)["name"], "NE555");
    wait_idle();
    Reply again = handle_regenerate();
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(state(again)["source"], "library");

    // After an upload, regenerate must report "upload" as the source.
    ASSERT_EQ(upload(kStep, "part.step").status, 200);
    wait_idle();
    EXPECT_EQ(state(handle_regenerate())["source"], "upload");
    // A session below a library root that has changed since counts as the library's.
    ScopedEnv moved("FERROW_LIBRARY", (tmp_ / "sessions").c_str());
    EXPECT_EQ(state(handle_regenerate())["source"], "library");
    // "sess" is a text prefix of "sessions" but not a whole component, so the session stays
    // "upload".
    ScopedEnv sibling("FERROW_LIBRARY", (tmp_ / "sess").c_str());
    EXPECT_EQ(state(handle_regenerate())["source"], "upload");
}

}  // namespace
}  // namespace pelgrin
