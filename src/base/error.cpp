#include "base/error.h"

#include <cstring>

namespace pelgrin {

std::string Error::chain() const {
    std::string out = message;
    for (const Error* e = cause.get(); e != nullptr; e = e->cause.get()) {
        out += ": ";
        out += e->message;
    }
    return out;
}

std::string os_error_text(int errnum) {
    char buf[256];
    // GNU strerror_r returns a pointer that may or may not be buf.
    return std::string(strerror_r(errnum, buf, sizeof buf));
}

}  // namespace pelgrin
