#include "host/app_command.h"

#include "base/process.h"
#include "cli/console.h"
#include "host/public_url.h"

namespace pelgrin {

Status open_app(std::uint16_t port) {
    std::string url = public_url(port);
    // Printed before the run so that it shows even when the tool cannot be started.
    write_stdout("opening " + url + " in Tarvex webview\n");
    auto ran = run_inherited(
        "norv-cli", {"tarvex", "webview", "open-or-refresh", "--url", url, "--name", "Pelgrin"});
    if (!ran) return fail(ran.error().context("running norv-cli tarvex webview open-or-refresh"));
    if (*ran != 0) return fail("norv-cli webview open returned non-zero exit");
    return {};
}

}  // namespace pelgrin
