/*
 * Tests the state document, the library list and thumbnail serving. The fixture clears the session
 * before and after each test, and install puts in a three-slot session (pending, done, failed)
 * under a chosen directory. The tests then change it through the session operations and compare
 * the exact JSON text.
 */
#include "serve/state.h"

#include <gtest/gtest.h>

#include "serve/session.h"
#include "support/temp_dir.h"

namespace pelgrin {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Every slot gets the same group; only the given fields vary.
Slot make_slot(std::string id, std::string kind, std::string label, std::string status) {
    Slot s;
    s.id = std::move(id);
    s.kind = std::move(kind);
    s.label = std::move(label);
    s.group = "Chip as-is";
    s.status = std::move(status);
    return s;
}

class StateTest : public ::testing::Test {
  protected:
    StateTest() { discard_session(); }
    ~StateTest() override { discard_session(); }
    void install(const std::filesystem::path& dir) {
        Session s;
        // The quotes in the name check that the string is escaped in the output.
        s.name = "Chip \"7\"";
        s.dir = dir;
        s.source = "upload";
        // Generation 9 is the one that mark_failed and mark_done must match in the tests below.
        s.generation = 9;
        s.started = 1700000000;
        s.running = true;
        Slot pending = make_slot("icon-asIs", "icon", "transparent icon", "pending");
        Slot done = make_slot("3d-asIs-md", "3d", "shaded \xC2\xB7 md", "done");
        done.file = "x.png";
        FileProbe probe;
        probe.format = "PNG";
        probe.sizeBytes = 1234;
        probe.width = 320;
        probe.height = 240;
        // The expected output shows transparent and lightTile as false after this probe.
        apply_probe(done, probe);
        Slot failed = make_slot("3d-asIs-sm", "3d", "shaded \xC2\xB7 sm", "failed");
        failed.error = "3D render x (asIs/sm)";
        s.slots = {pending, done, failed};
        install_session(std::move(s));
    }
};

TEST_F(StateTest, DocumentIsCompactSortedWithNulls) {
    // With no session, the answer is the fixed short document.
    EXPECT_EQ(state_document(), R"({"hasSession":false})");
    install("/tmp/x");
    std::string expected =
        R"j({"done":1,"failed":1,"hasSession":true,"name":"Chip \"7\"","running":true,"slots":[)j"
        R"j({"error":null,"file":null,"format":null,"group":"Chip as-is","height":null,)j"
        R"j("id":"icon-asIs","kind":"icon","label":"transparent icon","lightTile":null,)j"
        R"j("sizeBytes":null,"status":"pending","transparent":null,"width":null},)j"
        R"j({"error":null,"file":"x.png","format":"PNG","group":"Chip as-is","height":240,)j"
        R"j("id":"3d-asIs-md","kind":"3d","label":"shaded · md","lightTile":false,)j"
        R"j("sizeBytes":1234,"status":"done","transparent":false,"width":320},)j"
        R"j({"error":"3D render x (asIs/sm)","file":null,"format":null,"group":"Chip as-is",)j"
        R"j("height":null,"id":"3d-asIs-sm","kind":"3d","label":"shaded · sm","lightTile":null,)j"
        R"j("sizeBytes":null,"status":"failed","transparent":null,"width":null}],)j"
        R"j("source":"upload","started":1700000000,"total":3})j";
    EXPECT_EQ(state_document(), expected);
}

TEST_F(StateTest, DocumentFollowsEveryChange) {
    install("/tmp/x");
    std::string before = state_document();
    // A second call with no change in between must return the same text, which is served from the
    // cache.
    EXPECT_EQ(state_document(), before);
    mark_failed(9, "icon-asIs", "broken");
    std::string failed = state_document();
    EXPECT_NE(failed.find(R"("error":"broken")"), std::string::npos);
    EXPECT_NE(failed.find(R"("failed":2)"), std::string::npos);
    // Generation 8 is not current, so the change count stays the same and the cached text is
    // returned.
    mark_done(8, "3d-asIs-sm", "/tmp/x/y.png", std::nullopt);  // an older generation: no change
    EXPECT_EQ(state_document(), failed);
    // A change made through with_session must still show up in the next document.
    with_session([](Session* s) { s->running = false; });
    EXPECT_NE(state_document().find(R"("running":false)"), std::string::npos);
    discard_session();
    EXPECT_EQ(state_document(), R"({"hasSession":false})");
}

TEST_F(StateTest, LibraryListsChipsWithModels) {
    TempDir lib;
    ScopedEnv env("FERROW_LIBRARY", lib.path().c_str());
    EXPECT_EQ(library_document(), R"({"chips":[]})");
    // A has only ".stp", which still counts as a model, so A is listed. C has no model, so C is
    // left out.
    testing::put_file(lib / "B" / "B.step", "");
    testing::put_file(lib / "B" / "B.kicad_sym", "");
    testing::put_file(lib / "B" / "B.kicad_mod", "");
    testing::put_file(lib / "A" / "A.stp", "");
    testing::put_file(lib / "C" / "C.kicad_sym", "");
    EXPECT_EQ(
        library_document(),
        R"({"chips":[{"hasMod":false,"hasSym":false,"mpn":"A"},{"hasMod":true,"hasSym":true,"mpn":"B"}]})");
    // A library directory that does not exist gives an empty list.
    ScopedEnv gone("FERROW_LIBRARY", (lib / "nowhere").c_str());
    EXPECT_EQ(library_document(), R"({"chips":[]})");
}

TEST_F(StateTest, ThumbServesOnlyFilesOfTheSession) {
    TempDir dir;
    testing::put_file(dir / "a b.png", "PNGBYTES");
    testing::put_file(dir / "v.svg", "<svg/>");
    testing::put_file(dir / "X.PNG", "upper");
    testing::put_file(dir / "m.step", "model");
    testing::put_file(dir / "sub" / "inner.png", "inner");
    // outside.png sits beside the session directory, where only a ".." path could reach it.
    testing::put_file(dir.path().parent_path() / "outside.png", "outside");
    EXPECT_EQ(thumb_reply("v.svg").status, 404);  // no session yet
    install(dir.path());

    struct Case {
        const char* name;
        int status;
        const char* type;
        const char* body;
    };
    // Each failing name is refused for one reason: empty, a directory, a slash (raw, or encoded in
    // either case), "..", a missing file, a bad escape, or an encoded NUL.
    const Case cases[] = {
        {"a%20b.png", 200, "image/png", "PNGBYTES"},
        {"v.svg", 200, "image/svg+xml", "<svg/>"},
        {"X.PNG", 200, "application/octet-stream", "upper"},
        {"m.step", 200, "application/octet-stream", "model"},
        {"%76.svg", 200, "image/svg+xml", "<svg/>"},
        {"", 404, "text/plain", "not found"},
        {"sub", 404, "text/plain", "not found"},
        {"sub/inner.png", 404, "text/plain", "not found"},
        {"sub%2Finner.png", 404, "text/plain", "not found"},
        {"sub%2finner.png", 404, "text/plain", "not found"},
        {"..%2Foutside.png", 404, "text/plain", "not found"},
        {"%2E%2E", 404, "text/plain", "not found"},
        {"a..b.png", 404, "text/plain", "not found"},
        {"missing.png", 404, "text/plain", "not found"},
        {"bad%zz.png", 404, "text/plain", "not found"},
        {"bad%2", 404, "text/plain", "not found"},
        {"v.svg%00.png", 404, "text/plain", "not found"},
    };
    for (const Case& c : cases) {
        Reply r = thumb_reply(c.name);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.content_type, c.type) << c.name;
        EXPECT_EQ(r.body, c.body) << c.name;
        EXPECT_EQ(r.no_store, c.status == 200) << c.name;
    }
    // A very long name that matches no file gives 404.
    EXPECT_EQ(thumb_reply(std::string(100000, 'a') + ".png").status, 404);
}

TEST(ThumbContentType, ByExactExtension) {
    EXPECT_EQ(thumb_content_type("a.svg"), "image/svg+xml");
    EXPECT_EQ(thumb_content_type("a.b.png"), "image/png");
    // A leading dot is not an extension, so ".png" has no type of its own.
    EXPECT_EQ(thumb_content_type(".png"), "application/octet-stream");
    EXPECT_EQ(thumb_content_type("png"), "application/octet-stream");
    EXPECT_EQ(thumb_content_type("a.Svg"), "application/octet-stream");
}

}  // namespace
}  // namespace pelgrin
