/*
 * Performs HTTP(S) requests through libcurl, which is loaded with `dlopen` on first use and
 * cached, together with any load failure, in a static. `http_perform` sets up one easy handle and
 * points the write callback at a `Transfer`. Once the final status is known, the `Transfer` asks
 * the caller's chooser for a sink and feeds it every later body chunk. After the transfer, the
 * outcome is sorted into three kinds: a transport failure, an answer with a `body_error`, or a
 * clean answer. The sinks cover a discard, a capped string, and `FileSink`, which buffers 8 KiB
 * before each `write`.
 */
#include "base/http_client.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace pelgrin {

namespace {

// libcurl and its many dependencies are loaded on the first request, not at start-up: most
// commands never talk to the network, and loading them would dominate their run time.
struct CurlApi {
    CURLcode (*global_init)(long);
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    CURLcode (*easy_perform)(CURL*);
    void (*easy_cleanup)(CURL*);
    const char* (*easy_strerror)(CURLcode);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
};

// `dlsym` gives null for a missing symbol, so the `&&` chain in `curl_api` stops at the first name
// it cannot find.
template <typename F>
bool resolve(void* lib, const char* name, F& slot) {
    slot = reinterpret_cast<F>(::dlsym(lib, name));
    return slot != nullptr;
}

// The loaded library, or the reason it could not be loaded.
const Result<CurlApi>& curl_api() {
    // The static local is set up once and is thread-safe. A load failure is cached as well, so
    // later requests fail with the same message without trying again. The library is never
    // unloaded.
    static const Result<CurlApi> api = []() -> Result<CurlApi> {
        void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            const char* why = ::dlerror();
            return fail(std::string("cannot load libcurl: ") + (why ? why : "unknown error"));
        }
        CurlApi a{};
        bool ok = resolve(lib, "curl_global_init", a.global_init) &&
                  resolve(lib, "curl_easy_init", a.easy_init) &&
                  resolve(lib, "curl_easy_setopt", a.easy_setopt) &&
                  resolve(lib, "curl_easy_getinfo", a.easy_getinfo) &&
                  resolve(lib, "curl_easy_perform", a.easy_perform) &&
                  resolve(lib, "curl_easy_cleanup", a.easy_cleanup) &&
                  resolve(lib, "curl_easy_strerror", a.easy_strerror) &&
                  resolve(lib, "curl_slist_append", a.slist_append) &&
                  resolve(lib, "curl_slist_free_all", a.slist_free_all);
        if (!ok) return fail("cannot load libcurl: missing functions");
        // Runs once, before any handle is created by `http_perform`.
        a.global_init(CURL_GLOBAL_DEFAULT);
        return a;
    }();
    return api;
}

// State shared between `http_perform` and `on_body`, passed through `CURLOPT_WRITEDATA`.
// `sink_chosen` makes sure the chooser runs at most once. `sink_error` keeps the sink's refusal,
// because the callback can only report 0.
struct Transfer {
    const CurlApi* api = nullptr;
    const SinkChooser* choose = nullptr;
    CURL* curl = nullptr;
    HttpResponse response;
    BodySink sink;
    bool sink_chosen = false;
    std::optional<Error> sink_error;

    // Called at the first body byte of the final answer, or after the transfer when no byte
    // arrived. It fills in status, final URL and redirect flag before the chooser sees the
    // response.
    void choose_now() {
        if (sink_chosen) return;
        sink_chosen = true;
        api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
        char* effective = nullptr;
        api->easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
        if (effective != nullptr) response.url = effective;
        long redirects = 0;
        api->easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects);
        response.redirected = redirects > 0;
        sink = (*choose)(response);
    }
};

// Returning `n` tells libcurl the chunk was taken; any other count aborts the transfer with a
// write error.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (!t->sink_chosen) {
        // The body of a redirect that is being followed is not the answer.
        long status = 0;
        char* redirect = nullptr;
        t->api->easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        t->api->easy_getinfo(t->curl, CURLINFO_REDIRECT_URL, &redirect);
        // While a 3xx is being followed, its body is dropped without choosing a sink. For example,
        // `/moved` answers 302 and that body is skipped; the 404 body of `/missing` is then what
        // goes to the sink.
        if (status >= 300 && status < 400 && redirect != nullptr) return n;
    }
    t->choose_now();
    if (t->sink) {
        Status s = t->sink(std::string_view(data, n));
        if (!s) {
            t->sink_error = std::move(s.error());
            return 0;  // stops the transfer
        }
    }
    return n;
}

}  // namespace

Result<HttpResponse> http_perform(const HttpRequest& request, const SinkChooser& choose_sink) {
    const Result<CurlApi>& loaded = curl_api();
    if (!loaded) return fail(loaded.error());
    const CurlApi& api = *loaded;
    CURL* curl = api.easy_init();
    if (curl == nullptr) return fail("could not initialise the HTTP client");

    Transfer t;
    t.api = &api;
    t.choose = &choose_sink;
    t.curl = curl;
    t.response.first_url = request.url;
    t.response.url = request.url;

    // Zeroed so that an empty buffer can be told apart after `easy_perform`. It must stay alive
    // through the transfer, since libcurl writes into it.
    char errbuf[CURL_ERROR_SIZE] = {0};
    api.easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    api.easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    // Keeps libcurl from using signals for its timeouts, which matters when requests run on
    // several threads.
    api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    api.easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // Only http and https are allowed, both for the first URL and for every redirect target.
    api.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    api.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
    api.easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    // A timeout of 0 sets no option, so the request has no time limit.
    if (request.timeout.count() > 0) {
        api.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    }
    if (request.method == "POST") {
        api.easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl does not copy `POSTFIELDS`, and `request` outlives `easy_perform`. Giving the
        // size explicitly means bytes after a NUL are sent too.
        api.easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        api.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
        api.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
        std::string line = name + ": " + value;
        headers = api.slist_append(headers, line.c_str());
    }
    // No "Expect: 100-continue" round trip for large bodies.
    headers = api.slist_append(headers, "Expect:");
    api.easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    CURLcode rc = api.easy_perform(curl);
    long status = 0;
    api.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);

    Result<HttpResponse> out;
    // A sink refusal wins and still counts as answered. A failure with no status, or with no sink
    // chosen yet, is a transport failure: for example, a 150 ms limit against a server that takes
    // 700 ms. Anything else is an answer, with the curl error as its `body_error` when the body
    // broke off.
    if (t.sink_error) {
        t.response.body_error = std::move(t.sink_error);
        out = std::move(t.response);
    } else if (rc != CURLE_OK && (status == 0 || !t.sink_chosen)) {
        // No answer (or only headers before the failure): a transport failure.
        std::string text = errbuf[0] != 0 ? std::string(errbuf) : api.easy_strerror(rc);
        out = fail(text);
    } else {
        t.choose_now();  // an empty body still goes through the sink choice
        if (rc != CURLE_OK) {
            std::string text = errbuf[0] != 0 ? std::string(errbuf) : api.easy_strerror(rc);
            t.response.body_error = Error(text);
        }
        out = std::move(t.response);
    }
    // Runs after every branch, once `out` has taken what it needs from `t`.
    api.slist_free_all(headers);
    api.easy_cleanup(curl);
    return out;
}

Error http_status_error(const HttpResponse& response) {
    std::string text = response.url + ": status code " + std::to_string(response.status);
    if (response.redirected) text += " (redirected from " + response.first_url + ")";
    return Error(text);
}

BodySink discard_sink() {
    return [](std::string_view) -> Status { return {}; };
}

// Holds `out` by reference, so `out` must outlive the transfer. With a limit of 100, a 100-byte
// body fits and a 101-byte body fails when the chunk that crosses the limit arrives.
BodySink text_sink(std::string& out, std::size_t limit) {
    return [&out, limit](std::string_view chunk) -> Status {
        if (out.size() + chunk.size() > limit) {
            return fail("response body is larger than " + std::to_string(limit) + " bytes");
        }
        out.append(chunk);
        return {};
    };
}

// Closes without flushing: bytes still in `buffer_` reach the file only through `flush_buffer`,
// which `write` and `finish` call.
FileSink::~FileSink() {
    if (fd_ >= 0) ::close(fd_);
}

// Calling it again after a successful open does nothing. A failure returns the outer message
// "create {path}" with the OS text as its cause.
Status FileSink::open() {
    if (fd_ >= 0) return {};
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) return fail(Error(os_error_text(errno)).context("create " + path_.string()));
    buffer_.reserve(8192);
    return {};
}

Status FileSink::flush_buffer() {
    const char* p = buffer_.data();
    size_t left = buffer_.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Error(os_error_text(errno)).context("write " + path_.string()));
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    buffer_.clear();
    return {};
}

// Fills the buffer up to 8192 bytes and flushes exactly when it is full. A 30000-byte chunk, for
// example, gives three flushes (24576 bytes) and leaves 5424 bytes buffered until `finish`.
Status FileSink::write(std::string_view chunk) {
    if (auto s = open(); !s) return s;
    while (!chunk.empty()) {
        size_t take = std::min(chunk.size(), size_t{8192} - buffer_.size());
        buffer_.append(chunk.substr(0, take));
        chunk.remove_prefix(take);
        if (buffer_.size() == 8192) {
            if (auto s = flush_buffer(); !s) return s;
        }
    }
    return {};
}

// Opens first, so an empty body still creates an empty file. `fd_` is cleared before `close`, so
// the destructor never closes the descriptor a second time, even if `close` fails.
Status FileSink::finish() {
    if (auto s = open(); !s) return s;
    if (auto s = flush_buffer(); !s) return s;
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(Error(os_error_text(errno)).context("write " + path_.string()));
    return {};
}

// The sink captures `this`, so the `FileSink` must outlive every use of the sink.
BodySink FileSink::sink() {
    return [this](std::string_view chunk) { return write(chunk); };
}

// The chooser ignores the status, so error pages are read as text as well. Only transport failures
// become an error; a body over `limit` stays in `response.body_error`.
Result<HttpTextAnswer> http_text(const HttpRequest& request, std::size_t limit) {
    HttpTextAnswer answer;
    auto response = http_perform(request, [&](const HttpResponse&) {
        return text_sink(answer.body, limit);
    });
    if (!response) return fail(std::move(response.error()));
    answer.response = std::move(*response);
    return answer;
}

}  // namespace pelgrin
