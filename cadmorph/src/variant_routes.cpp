/*
 * Builds the two model routes for outlines and name embossing. Each route pairs a check function,
 * which validates the query before any model work and returns an error reply to refuse it, with a
 * produce function that runs on the prepared model and answers JSON. Both routes set slow_product,
 * so the job threshold also covers making the product.
 */
#include "variant_routes.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "base64.h"
#include "emboss.h"
#include "name_layout.h"
#include "outline.h"

namespace cadmorph {

namespace {

// An absent parameter yields the fallback; a present but empty value is returned as it is.
std::string param(const httplib::Request& req, const char* name, std::string fallback = {}) {
    return req.has_param(name) ? req.get_param_value(name) : std::move(fallback);
}

std::optional<Reply> check_axis(const httplib::Request& req) {
    const std::string axis = param(req, "upAxis", "asIs");
    // The axis is valid exactly when orientation_rotation recognises it; an absent axis means
    // asIs.
    if (orientation_rotation(axis)) return std::nullopt;
    return error_reply(400,
                       "unknown upAxis \"" + axis + "\" (asIs, zDown, yUp, yDown, xUp or xDown)");
}

// A turn in whole degrees (any unsigned 32-bit number; only its remainder by 360 matters).
std::optional<double> parse_rot(const std::string& text) {
    std::uint32_t value = 0;
    // Unsigned from_chars rejects signs, spaces and trailing characters, and values beyond 32 bits
    // fail with out_of_range; for example "450" gives 90 and "-90" is refused.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return static_cast<double>(value % 360);
}

std::optional<Reply> check_rot(const httplib::Request& req) {
    // An absent rot is accepted, and the producers then use 0.
    if (!req.has_param("rot") || parse_rot(req.get_param_value("rot"))) return std::nullopt;
    return error_reply(
        400, "rot must be a whole number of degrees, not \"" + req.get_param_value("rot") + "\"");
}

// An absent size is accepted and later defaults; 0, 4097 and "16x" are refused with the same
// message.
std::optional<Reply> check_size(const httplib::Request& req, const char* name) {
    if (!req.has_param(name)) return std::nullopt;
    const std::string text = req.get_param_value(name);
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size() && value >= 1 &&
        value <= kMaxImageSide)
        return std::nullopt;
    return error_reply(400, std::string(name) + " must be a whole number from 1 to " +
                                std::to_string(kMaxImageSide) + ", not \"" + text + "\"");
}

std::optional<Reply> check_name_param(const httplib::Request& req) {
    if (auto ok = check_name(req.get_param_value("name")); !ok) return error_reply(400, ok.error());
    return std::nullopt;
}

// Dereferences without a test, relying on check_axis having accepted the same parameter first.
gp_Trsf pose_of(const httplib::Request& req) {
    return *orientation_rotation(param(req, "upAxis", "asIs"));
}

// The name is optional here; rot is validated only when a name is given, since it is used only
// then.
std::optional<Reply> check_outline(const httplib::Request& req) {
    if (auto r = check_axis(req)) return r;
    if (!req.has_param("name")) return std::nullopt;
    if (auto r = check_name_param(req)) return r;
    return check_rot(req);
}

Reply produce_outline(const httplib::Request& req, const Prepared& prepared) {
    OutlineRequest request;
    // Without a name the request keeps its defaults and the plain outline set is made.
    if (req.has_param("name")) {
        request.name = req.get_param_value("name");
        // A named set never takes the plain keys, even when the suffix got lost on the way.
        request.suffix = param(req, "suffix", "-named");
        request.rot_deg = parse_rot(param(req, "rot", "0")).value_or(0);
    }
    auto outlines = make_outlines(prepared.model, pose_of(req), request);
    if (!outlines) return error_reply(500, outlines.error());
    nlohmann::json doc;
    doc["outlines"] = nlohmann::json::object();
    // Each key of the returned map becomes one SVG string in the "outlines" object.
    for (const auto& [key, svg] : *outlines) doc["outlines"][key] = svg;
    return {200, "application/json", doc.dump()};
}

std::optional<Reply> check_emboss(const httplib::Request& req) {
    if (auto r = check_axis(req)) return r;
    // Unlike outlines, embossing needs a name; the sizes stay optional.
    if (!req.has_param("name")) return error_reply(400, "missing query parameter name");
    if (auto r = check_name_param(req)) return r;
    if (auto r = check_rot(req)) return r;
    if (auto r = check_size(req, "width")) return r;
    return check_size(req, "height");
}

Reply produce_emboss(const httplib::Request& req, const Prepared& prepared) {
    EmbossRequest request;
    request.name = req.get_param_value("name");
    request.rot_deg = parse_rot(param(req, "rot", "0")).value_or(0);
    // stoi cannot throw here because check_size accepted any given value; the defaults are 320 x
    // 240.
    request.width = std::stoi(param(req, "width", "320"));
    request.height = std::stoi(param(req, "height", "240"));
    auto named = emboss_name(prepared.model, prepared.mesh, pose_of(req), request);
    if (!named) return error_reply(500, named.error());
    // Both the STEP bytes and the PNG are base64-encoded so they can travel as JSON strings.
    const nlohmann::json doc{{"named_step_b64", base64_encode(named->step)},
                             {"named_iso_png_b64", base64_encode(named->png)}};
    return {200, "application/json", doc.dump()};
}

}  // namespace

ModelRoute outline_route() {
    // The final true is slow_product.
    return {"/outline", check_outline, produce_outline, true};
}

ModelRoute name_emboss_route() {
    return {"/name-emboss", check_emboss, produce_emboss, true};
}

}  // namespace cadmorph
