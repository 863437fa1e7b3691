#pragma once
// The dashboard's route table, apart from the HTTP layer.

#include <optional>
#include <string>
#include <string_view>

#include "serve/reply.h"

namespace pelgrin {

struct RouteRequest {
    std::string_view method;
    std::string_view target;  // the raw request target, query included
    std::optional<std::string> content_type;
    std::optional<std::string> x_filename;
    std::string_view body;
};

// Drops a "/proxy/{anything}" prefix and the query.
std::string_view normalise_path(std::string_view target);

// Answers one request. POST /shutdown prints its line and asks for the exit through the reply.
Reply route_request(const RouteRequest& request);

}  // namespace pelgrin
