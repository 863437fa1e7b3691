/*
 * Validates a chip name and sizes it to fit the top of the package body. `find_body_top` measures
 * the top of the largest solid in the posed frame. `measure_name` decodes the name strictly and
 * rejects it on a bad character or a missing glyph, then sums its advance at 1 em. `layout_name`
 * scales that advance so the text, rotated, fits the face with a margin.
 */
#include "name_layout.h"

#include <BRepBndLib.hxx>
#include <Bnd_Box.hxx>
#include <Font_FTFont.hxx>
#include <Standard_Failure.hxx>
#include <StdPrs_BRepFont.hxx>
#include <TopExp_Explorer.hxx>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace cadmorph {

namespace {

// Share of the top face the turned name may cover, and the tallest the capitals may be against
// the face's shorter side: a short name must not turn into a billboard.
constexpr double kFaceShare = 0.8;
// Together with `kFaceShare`, this caps the em size, so a one-letter name stops at 28% of the
// shorter side instead of filling the face.
constexpr double kMaxCapShare = 0.28;

// DejaVu Sans capitals stand 0.729 em above the baseline.
constexpr double kCapHeightEm = 0.729;

}  // namespace

// Decodes UTF-8 strictly: truncated sequences, bad continuation bytes, overlong forms, surrogates
// and values above U+10FFFF all yield none.
std::optional<std::u32string> decode_utf8(std::string_view text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        // The length comes from the lead byte: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives
        // 3, 11110xxx gives 4. Anything else, stray continuation bytes included, gives 0.
        int len = b0 < 0x80         ? 1
                  : (b0 >> 5) == 6  ? 2
                  : (b0 >> 4) == 14 ? 3
                  : (b0 >> 3) == 30 ? 4
                                    : 0;
        if (len == 0 || i + len > text.size()) return std::nullopt;
        // The mask keeps the payload bits of the lead byte. For "é" (C3 A9), 0xC3 & 0x1F is 3, and
        // (3 << 6) | 0x29 is U+00E9.
        char32_t c = len == 1 ? b0 : b0 & (0x7F >> len);
        for (int k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (b & 0x3F);
        }
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        // `kMin` rejects overlong forms: C0 80 decodes to 0, which is below the 2-byte minimum of
        // 0x80.
        if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        out.push_back(c);
        i += len;
    }
    return out;
}

// Picks the solid whose axis-aligned box has the largest volume as the body. When there are no
// solids, it falls back to the whole posed shape. The top is that body's exact box seen from
// above.
Result<BodyTop> find_body_top(const TopoDS_Shape& posed) {
    try {
        TopoDS_Shape body;
        double best = -1;
        for (TopExp_Explorer ex(posed, TopAbs_SOLID); ex.More(); ex.Next()) {
            Bnd_Box box;
            BRepBndLib::Add(ex.Current(), box, Standard_False);
            if (box.IsVoid()) continue;
            double x0, y0, z0, x1, y1, z1;
            box.Get(x0, y0, z0, x1, y1, z1);
            const double volume = (x1 - x0) * (y1 - y0) * (z1 - z0);
            // The comparison is strict, so of two solids with equal boxes the first one found is
            // kept.
            if (volume > best) best = volume, body = ex.Current();
        }
        if (body.IsNull()) body = posed;
        Bnd_Box box;
        // The optimal, tolerance-free box keeps the face edges and the height exact, unlike the
        // quick box used above for ranking.
        BRepBndLib::AddOptimal(body, box, Standard_False, Standard_False);
        if (box.IsVoid()) return std::unexpected("model has no geometry");
        BodyTop top;
        double z0;
        box.Get(top.x0, top.y0, z0, top.x1, top.y1, top.z);
        // A body that is flat in X or Y has no area to write on and is rejected.
        if (top.x1 - top.x0 <= 0 || top.y1 - top.y0 <= 0)
            return std::unexpected("model has no top face");
        return top;
    } catch (const Standard_Failure& e) {
        return std::unexpected(std::string("measure body: ") + e.GetMessageString());
    }
}

namespace {

// The name's advance width at 1 em, or why it cannot be set.
Result<double> measure_name(std::string_view name) {
    // Checks run from cheap to costly: empty, UTF-8, length in code points, control characters,
    // and only then the font.
    if (name.empty()) return std::unexpected("name is empty");
    const auto chars = decode_utf8(name);
    if (!chars) return std::unexpected("name is not valid UTF-8");
    if (chars->size() > kMaxNameLength) return std::unexpected("name is longer than 64 characters");
    for (char32_t c : *chars) {
        // C0 controls and DEL are refused; a space passes.
        if (c < 0x20 || c == 0x7F) return std::unexpected("name holds a control character");
    }
    double advance_em = 0;
    try {
        // A size of 1.0 makes every advance come out in em units, which `layout_name` then scales.
        StdPrs_BRepFont font(NCollection_String(kNameFontPath.data()), 1.0);
        if (font.FTFont().IsNull() || !font.FTFont()->IsValid())
            return std::unexpected("font " + std::string(kNameFontPath) + " is not available");
        for (size_t i = 0; i < chars->size(); ++i) {
            const char32_t c = (*chars)[i];
            // The space is exempt from the glyph check but still adds its advance.
            if (c != U' ' && !font.FTFont()->HasSymbol(c)) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "the name's font has no glyph for U+%04X",
                              static_cast<unsigned>(c));
                return std::unexpected(buf);
            }
            // Each advance takes the next character into account, so pair kerning is included; the
            // last character is paired with 0.
            advance_em += font.AdvanceX(c, i + 1 < chars->size() ? (*chars)[i + 1] : 0);
        }
    } catch (const Standard_Failure& e) {
        return std::unexpected(std::string("load font: ") + e.GetMessageString());
    }
    // A name whose advances sum to zero or less would give no width to fit, so it is rejected.
    if (advance_em <= 0) return std::unexpected("name has no visible characters");
    return advance_em;
}

}  // namespace

// Runs the same validation as `layout_name` and keeps only the verdict.
Result<void> check_name(std::string_view name) {
    auto measured = measure_name(name);
    if (!measured) return std::unexpected(measured.error());
    return {};
}

Result<NameLayout> layout_name(std::string_view name, const BodyTop& top, double rot_deg) {
    auto measured = measure_name(name);
    if (!measured) return std::unexpected(measured.error());
    const double advance_em = *measured;

    const double rad = rot_deg * std::numbers::pi / 180;
    // Absolute values make the rotated extent the same for θ and −θ, or for 30° and 150°.
    const double c = std::abs(std::cos(rad)), s = std::abs(std::sin(rad));
    const double fx = top.x1 - top.x0, fy = top.y1 - top.y0;
    const double h = kCapHeightEm;
    // Each term divides the allowed share of a side by the extent of the rotated text box along
    // that side. With fx=10, fy=5, advance 3 em and no rotation, this gives min(8/3, 4/0.729), so
    // 2.667.
    double em = std::min(kFaceShare * fx / (advance_em * c + h * s),
                         kFaceShare * fy / (advance_em * s + h * c));
    // Continuing that example, the cap limit 0.28·5/0.729 ≈ 1.92 wins, giving an advance of 5.76
    // and a cap height of 1.40.
    em = std::min(em, kMaxCapShare * std::min(fx, fy) / h);
    return NameLayout{em, advance_em * em, h * em};
}

}  // namespace cadmorph
