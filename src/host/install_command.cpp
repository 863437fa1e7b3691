/*
 * Installs pelgrin for the current user in three steps: the skill file downloaded from the wiki, a
 * bash completion script, and a line in .bashrc that loads the completions. Only fetching and
 * storing the skill file can stop the install. That step runs first, and when it fails nothing
 * else is written and the exit status is 2. The later steps do not check their own write errors,
 * and a marker line keeps the .bashrc hook from being added again while the marker is present.
 */
#include "host/install_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "base/files.h"
#include "base/http_client.h"
#include "base/settings.h"
#include "base/text.h"
#include "cli/console.h"

namespace pelgrin {

namespace {

// Written above the hook and searched for before appending; changing it would give installs
// already done a second hook.
constexpr std::string_view kHookMarker = "# pelgrin completions";

// HOME when it is set and readable as text, otherwise a fixed path.
fs::path home_dir() {
    if (auto home = env_text("HOME")) return fs::path(*home);
    return fs::path("/home/norv");
}

Result<std::string> fetch_skill(const std::string& url) {
    HttpRequest request;
    request.url = url;
    request.timeout = std::chrono::seconds(10);
    std::string body;
    // Error responses go to a discarding sink, so only the body of a successful response is kept,
    // bounded by kHttpTextLimit.
    auto answer = http_perform(request, [&body](const HttpResponse& response) -> BodySink {
        if (response.status >= 400) return discard_sink();
        return text_sink(body, kHttpTextLimit);
    });
    // Three separate failures are reported: no answer at all, an HTTP error status, and an error
    // while reading the body. Each message names the url.
    if (!answer) return fail("could not reach " + url + ": " + answer.error().message);
    if (answer->status >= 400) {
        return fail("wiki returned HTTP " + std::to_string(answer->status) + " for " + url);
    }
    if (answer->body_error)
        return fail("read SKILL.md body from " + url + ": " + answer->body_error->message);
    return utf8_lossy(body);
}

Result<fs::path> store_skill(const fs::path& home, const std::string& body) {
    // Parent directories are created first; an existing directory is not an error for
    // create_directories.
    fs::path dir = home / ".claude/skills/norv-pelgrin";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail("mkdir " + dir.string() + ": " + ec.message());
    fs::path file = dir / "SKILL.md";
    if (auto written = write_file(file, body); !written) {
        return fail("write " + file.string() + ": " + written.error().message);
    }
    return file;
}

// Appends the hook once, and only to a .bashrc that already exists.
void hook_bashrc(const fs::path& home) {
    fs::path bashrc = home / ".bashrc";
    std::string text = read_file(bashrc).value_or("");
    if (text.find(kHookMarker) != std::string::npos) return;
    // There is no O_CREAT, so a missing .bashrc makes open fail and the hook is skipped. A missing
    // file also reads as empty text above, so the marker check alone could not tell the two cases
    // apart.
    int fd = ::open(bashrc.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    std::string hook =
        "\n" + std::string(kHookMarker) + "\neval \"$(pelgrin completions bash 2>/dev/null)\"\n";
    [[maybe_unused]] ssize_t ignored = ::write(fd, hook.data(), hook.size());
    ::close(fd);
    print_ok(".bashrc: completion hook appended (open a new shell or `source ~/.bashrc`)");
}

}  // namespace

int run_install(const std::function<std::string()>& bash_script) {
    fs::path home = home_dir();
    const std::string url = settings::wiki_url();

    // The skill file is replaced only once the whole body has arrived.
    auto installed = [&]() -> Result<std::string> {
        auto body = fetch_skill(url);
        if (!body) return fail(body.error());
        auto file = store_skill(home, *body);
        if (!file) return fail(file.error());
        return "skill installed at " + file->string() + " (" + std::to_string(body->size()) +
               " bytes from wiki)";
    }();
    // On failure the completion file and hook are left untouched and the status is 2.
    if (!installed) {
        print_error("install aborted — " + installed.error().message);
        print_hint("SKILL.md is fetched from the wiki at install time (no embedded fallback).");
        print_hint("Check connectivity to " + settings::wiki_host() +
                   " and retry `pelgrin install`.");
        return 2;
    }
    print_ok(*installed);

    // This is the per-user bash-completion directory. Errors from create_directories and
    // write_file are not checked here.
    fs::path completion_dir = home / ".local/share/bash-completion/completions";
    std::error_code ec;
    fs::create_directories(completion_dir, ec);
    // bash_script is called only here, after the skill file is in place.
    [[maybe_unused]] auto ignored = write_file(completion_dir / "pelgrin", bash_script());
    print_ok("bash completions at " + completion_dir.string() + "/pelgrin");

    // The hook evaluates the script produced by the command itself rather than reading the
    // completion file written above.
    hook_bashrc(home);

    print_detail("");
    print_ok("pelgrin installed. Try `pelgrin health`.");
    return 0;
}

}  // namespace pelgrin
