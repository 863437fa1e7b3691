/*
 * Turns a Model into a Mesh and draws it with a software rasterizer. tessellate meshes the shape
 * in place, copies each face's triangles with per-vertex colour and face-local normals, then
 * collects sharp, non-seam edges as polylines taken from the triangulation; render_iso needs that
 * Mesh. render_iso folds the pose and an isometric camera into one matrix, fits the projection
 * into a supersampled frame, lights the vertices, fills a depth buffer with interpolated
 * triangles, stamps edges that are not hidden, and box-filters down to the output size. Its depth
 * and colour buffers come from a process-wide pool of at most two, guarded by a mutex. encode_png
 * writes the RGB image to a PNG held in a string.
 */
#include "render.h"

#include <png.h>

#include <BRepLib.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Tool.hxx>
#include <Poly_PolygonOnTriangulation.hxx>
#include <Poly_Triangulation.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopoDS.hxx>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

namespace cadmorph {
namespace {

Vec3 to_vec(const gp_Pnt& p) {
    return {static_cast<float>(p.X()), static_cast<float>(p.Y()), static_cast<float>(p.Z())};
}
Vec3 sub(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
// A zero vector becomes +Z instead of dividing by zero, for example at a node whose triangles all
// have zero area.
Vec3 normalized(const Vec3& v) {
    float len = std::sqrt(dot(v, v));
    if (len <= 0) return {0, 0, 1};
    return {v[0] / len, v[1] / len, v[2] / len};
}

// Appends one face's triangulation: nodes moved by the face's location, then triangles with
// OpenCascade's 1-based indices shifted to this mesh, so with base 100 the triangle (1, 2, 3)
// becomes (100, 101, 102).
void add_face(Mesh& mesh, const ColoredFace& cf) {
    TopLoc_Location loc;
    // The triangulation exists only after BRepMesh has run in tessellate; faces without one add
    // nothing.
    const Handle(Poly_Triangulation)& tri = BRep_Tool::Triangulation(cf.face, loc);
    if (tri.IsNull() || tri->NbTriangles() == 0) return;
    const gp_Trsf& trsf = loc.Transformation();
    const auto base = static_cast<std::uint32_t>(mesh.positions.size());
    const Rgb color = cf.color.value_or(kDefaultColor);
    for (int i = 1; i <= tri->NbNodes(); ++i) {
        mesh.positions.push_back(to_vec(tri->Node(i).Transformed(trsf)));
        // Normals start at zero and are summed over the node's triangles below.
        mesh.normals.push_back({0, 0, 0});
        mesh.colors.push_back(color);
    }
    const bool reversed = cf.face.Orientation() == TopAbs_REVERSED;
    for (int i = 1; i <= tri->NbTriangles(); ++i) {
        int a, b, c;
        tri->Triangle(i).Get(a, b, c);
        // Swapping two corners flips the winding, so the normal follows the face's orientation
        // rather than its underlying surface's.
        if (reversed) std::swap(b, c);
        std::array<std::uint32_t, 3> t{base + a - 1, base + b - 1, base + c - 1};
        // Area-weighted face normal, accumulated on the face's own nodes so that the
        // shading stays smooth across a curved face and sharp between faces.
        Vec3 n = cross(sub(mesh.positions[t[1]], mesh.positions[t[0]]),
                       sub(mesh.positions[t[2]], mesh.positions[t[0]]));
        // The cross product is left unnormalised: its length is twice the triangle's area, which
        // weights larger triangles more.
        for (auto v : t) {
            for (int k = 0; k < 3; ++k) mesh.normals[v][k] += n[k];
        }
        mesh.triangles.push_back(t);
    }
    // Only this face's nodes, from base on, are normalised; earlier faces are already done.
    for (std::size_t v = base; v < mesh.normals.size(); ++v)
        mesh.normals[v] = normalized(mesh.normals[v]);
}

// Maps each edge to its faces, skips degenerate edges, seams and smooth joins, and stores the rest
// as polylines read from the first face's triangulation.
void add_edges(Mesh& mesh, const TopoDS_Shape& shape) {
    TopTools_IndexedDataMapOfShapeListOfShape edge_faces;
    TopExp::MapShapesAndAncestors(shape, TopAbs_EDGE, TopAbs_FACE, edge_faces);
    for (int i = 1; i <= edge_faces.Extent(); ++i) {
        const TopoDS_Edge& edge = TopoDS::Edge(edge_faces.FindKey(i));
        const TopTools_ListOfShape& faces = edge_faces.FindFromIndex(i);
        if (BRep_Tool::Degenerated(edge) || faces.IsEmpty()) continue;
        const TopoDS_Face& face = TopoDS::Face(faces.First());
        if (BRep_Tool::IsClosed(edge, face)) continue;  // seam of a periodic surface
        if (faces.Extent() == 2) {
            const TopoDS_Face& other = TopoDS::Face(faces.Last());
            // Continuity above C0 means the two faces meet smoothly; it is only recorded because
            // tessellate calls EncodeRegularity before this.
            if (BRep_Tool::HasContinuity(edge, face, other) &&
                BRep_Tool::Continuity(edge, face, other) != GeomAbs_C0) {
                continue;  // tangent join: shading already shows it
            }
        }
        TopLoc_Location loc;
        // Polygon nodes index into this face's triangulation, so points are read as
        // tri->Node(poly->Node(k)) and moved by the same location.
        const Handle(Poly_Triangulation)& tri = BRep_Tool::Triangulation(face, loc);
        if (tri.IsNull()) continue;
        const Handle(Poly_PolygonOnTriangulation)& poly =
            BRep_Tool::PolygonOnTriangulation(edge, tri, loc);
        if (poly.IsNull() || poly->NbNodes() < 2) continue;
        // A polyline ends where the next one starts, or at the end of edge_points for the last.
        mesh.edge_starts.push_back(static_cast<std::uint32_t>(mesh.edge_points.size()));
        const gp_Trsf& trsf = loc.Transformation();
        for (int k = 1; k <= poly->NbNodes(); ++k) {
            mesh.edge_points.push_back(to_vec(tri->Node(poly->Node(k)).Transformed(trsf)));
        }
    }
}

}  // namespace

Mesh tessellate(const Model& model) {
    Mesh mesh;
    // An empty bounding box gives an empty mesh, which render_iso draws as plain background.
    if (model.bbox.IsVoid()) return mesh;
    const double diagonal = std::sqrt(model.bbox.SquareExtent());
    // Absolute chord tolerance of 0.15 % of the box diagonal with a floor: a 10 x 4 x 2 box has
    // diagonal about 10.95, so about 0.016. The constructor meshes model.shape in place with a
    // 0.35 rad angular tolerance, in parallel.
    const double deflection = std::max(diagonal * 0.0015, 1e-4);
    BRepMesh_IncrementalMesh(model.shape, deflection, false, 0.35, true);
    // Marks smooth joins so that only sharp edges are drawn.
    BRepLib::EncodeRegularity(model.shape, 1e-3);
    for (const ColoredFace& cf : model.faces) add_face(mesh, cf);
    add_edges(mesh, model.shape);
    return mesh;
}

namespace {

// Camera space: x right, y up, z towards the viewer. The isometric view looks at the model
// from the front-right and above, with model Z up in the asIs pose.
struct Camera {
    // Unit camera axes expressed in model coordinates.
    Vec3 right, up, toward;
};

// toward (1, -1, 1) gives right (1, 1, 0) and up (-1, 1, 2), each normalised; up has positive Z,
// so model Z points up on screen.
Camera iso_camera() {
    const Vec3 toward = normalized({1, -1, 1});
    const Vec3 right = normalized(cross({0, 0, 1}, toward));
    const Vec3 up = cross(toward, right);
    return {right, up, toward};
}

// Two lights fixed to the camera and an ambient term: top faces brightest, right faces
// middle, left faces darkest, so a box's three visible sides always differ.
const Vec3 kKeyLight = normalized({-0.4f, 0.7f, 0.6f});
const Vec3 kFillLight = normalized({0.6f, -0.2f, 0.8f});
// With both lights full the sum exceeds 1, so render_iso clamps the factor.
constexpr float kAmbient = 0.30f, kKey = 0.60f, kFill2 = 0.42f;

// Rounds and clamps each channel to 0..255 and packs red in the low byte, blue in bits 16 to 23.
std::uint32_t pack(float r, float g, float b) {
    auto byte = [](float v) {
        return static_cast<std::uint32_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
    };
    return byte(r) | byte(g) << 8 | byte(b) << 16;
}
const std::uint32_t kEdgePacked = pack(40, 42, 48);

struct Projected {
    float x, y, z;
};

// Depth and colour samples, borrowed from a small pool: fresh pages for every image cost more
// than drawing it, and keeping one pair per server thread would hold far too much memory.
struct Samples {
    std::vector<float> depth;
    std::vector<std::uint32_t> color;
};

// Borrows one Samples for its lifetime and hands it back on destruction; not copyable, so a pair
// is never returned twice.
class SampleBuffers {
  public:
    explicit SampleBuffers(std::size_t samples);
    ~SampleBuffers();
    SampleBuffers(const SampleBuffers&) = delete;
    SampleBuffers& operator=(const SampleBuffers&) = delete;
    Samples* operator->() { return held_.get(); }

  private:
    static constexpr std::size_t kKept = 2;
    // Function-local statics, created on first use and shared by all threads.
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::unique_ptr<Samples>>& pool() {
        static std::vector<std::unique_ptr<Samples>> p;
        return p;
    }
    std::unique_ptr<Samples> held_;
};

}  // namespace

SampleBuffers::SampleBuffers(std::size_t samples) {
    {
        std::lock_guard lock(mutex());
        if (!pool().empty()) {
            // Takes the most recently returned pair; without one, a new pair is allocated below,
            // outside the lock.
            held_ = std::move(pool().back());
            pool().pop_back();
        }
    }
    if (!held_) held_ = std::make_unique<Samples>();
    // Depth starts at minus infinity because larger z is nearer the viewer, so any sample wins
    // over background.
    held_->depth.assign(samples, -std::numeric_limits<float>::infinity());
    held_->color.assign(samples, pack(kBackground[0], kBackground[1], kBackground[2]));
}

SampleBuffers::~SampleBuffers() {
    std::lock_guard lock(mutex());
    // The pool keeps at most two pairs; any other held_ is freed when this object dies.
    if (pool().size() < kKept) pool().push_back(std::move(held_));
}

Image render_iso(const Mesh& mesh, const gp_Trsf& rotation, int width, int height) {
    // The image is filled with background first, so an empty mesh still returns a complete
    // picture.
    Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
    for (std::size_t i = 0; i < image.rgb.size(); i += 3) {
        std::copy(kBackground.begin(), kBackground.end(), image.rgb.begin() + i);
    }
    if (mesh.triangles.empty() || width <= 0 || height <= 0) return image;

    // One matrix for the pose and the camera: rows map a model point to camera space.
    const Camera cam = iso_camera();
    float m[3][3];
    {
        // Only the rotation is used: translation does not matter because the projection is
        // recentred below.
        const gp_Mat r = rotation.VectorialPart();
        const Vec3 rows[3] = {cam.right, cam.up, cam.toward};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                // m is the camera rows times the pose, so apply poses a vector and expresses it in
                // camera space in one step.
                m[i][j] = static_cast<float>(rows[i][0] * r(1, j + 1) + rows[i][1] * r(2, j + 1) +
                                             rows[i][2] * r(3, j + 1));
            }
        }
    }
    auto apply = [&](const Vec3& v) -> Vec3 {
        return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
                m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
                m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
    };

    // Samples per pixel side: small images need the most help against jagged edges.
    const long area = long(width) * height;
    // For example 256 x 256 gets 4 x 4 samples a pixel, 800 x 600 gets 3, 1920 x 1080 gets 2.
    const int ss = area <= 320 * 240 ? 4 : area <= 1024 * 768 ? 3 : area <= 2048 * 1536 ? 2 : 1;
    const int sw = width * ss, sh = height * ss;

    std::vector<Projected> pts(mesh.positions.size());
    float xmin = std::numeric_limits<float>::max(), xmax = -xmin, ymin = xmin, ymax = -xmin;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        Vec3 p = apply(mesh.positions[i]);
        pts[i] = {p[0], p[1], p[2]};
        xmin = std::min(xmin, p[0]);
        xmax = std::max(xmax, p[0]);
        ymin = std::min(ymin, p[1]);
        ymax = std::max(ymax, p[1]);
    }
    // The floor keeps a mesh with no extent along an axis from dividing by zero.
    const float ex = std::max(xmax - xmin, 1e-9f), ey = std::max(ymax - ymin, 1e-9f);
    // The limiting axis fills kFill of the supersampled frame: sw 1024, sh 768, extents 2 by 1
    // give min(471, 707), so 471.
    const float scale = std::min(sw * kFill / ex, sh * kFill / ey);
    const float cx = (xmin + xmax) / 2, cy = (ymin + ymax) / 2;
    for (auto& p : pts) {
        p.x = (p.x - cx) * scale + sw / 2.0f;
        // Screen y is flipped because image rows run downward.
        p.y = sh / 2.0f - (p.y - cy) * scale;
        // Depth is scaled too, so depth and the edge bias below share sample units.
        p.z *= scale;
    }

    std::vector<Vec3> lit(mesh.positions.size());
    for (std::size_t i = 0; i < lit.size(); ++i) {
        Vec3 n = apply(mesh.normals[i]);
        // Normals in camera space, flipped toward the viewer, so the lights stay fixed to the
        // camera and faces seen from behind are still lit.
        if (n[2] < 0) n = {-n[0], -n[1], -n[2]};  // lit from the side we see
        const float k = std::min(1.0f, kAmbient + kKey * std::max(0.0f, dot(n, kKeyLight)) +
                                           kFill2 * std::max(0.0f, dot(n, kFillLight)));
        const Rgb& c = mesh.colors[i];
        // Colour channels in 0..1 become 0..255 and are scaled by the light factor.
        lit[i] = {c.r * 255 * k, c.g * 255 * k, c.b * 255 * k};
    }

    const std::size_t samples = std::size_t(sw) * sh;
    SampleBuffers buffers(samples);
    std::vector<float>& depth = buffers->depth;
    std::vector<std::uint32_t>& color = buffers->color;

    for (const auto& t : mesh.triangles) {
        const Projected &a = pts[t[0]], &b = pts[t[1]], &c = pts[t[2]];
        // Twice the signed area; either winding is drawn, since dividing by it keeps the weights
        // positive inside both.
        const float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        if (std::abs(area) < 1e-12f) continue;
        // The triangle's bounding box clipped to the frame; a triangle wholly outside is skipped
        // next.
        const int x0 = std::max(0, int(std::floor(std::min({a.x, b.x, c.x}))));
        const int x1 = std::min(sw - 1, int(std::ceil(std::max({a.x, b.x, c.x}))));
        const int y0 = std::max(0, int(std::floor(std::min({a.y, b.y, c.y}))));
        const int y1 = std::min(sh - 1, int(std::ceil(std::max({a.y, b.y, c.y}))));
        if (x0 > x1 || y0 > y1) continue;
        const float inv = 1.0f / area;
        const Vec3 &ca = lit[t[0]], &cb = lit[t[1]], &cc = lit[t[2]];
        // Barycentric weights as edge functions, stepped per sample.
        const float w0dx = (b.y - c.y) * inv, w0dy = (c.x - b.x) * inv;
        const float w1dx = (c.y - a.y) * inv, w1dy = (a.x - c.x) * inv;
        // Samples are taken at the centre of each cell.
        const float px0 = x0 + 0.5f, py0 = y0 + 0.5f;
        // Edge functions divided by the area give the barycentric weights of a and b at the first
        // sample; w2 is the remainder.
        float w0row = ((b.x - px0) * (c.y - py0) - (b.y - py0) * (c.x - px0)) * inv;
        float w1row = ((c.x - px0) * (a.y - py0) - (c.y - py0) * (a.x - px0)) * inv;
        for (int y = y0; y <= y1; ++y, w0row += w0dy, w1row += w1dy) {
            float w0 = w0row, w1 = w1row;
            std::size_t idx = std::size_t(y) * sw + x0;
            bool entered = false;
            for (int x = x0; x <= x1; ++x, w0 += w0dx, w1 += w1dx, ++idx) {
                const float w2 = 1.0f - w0 - w1;
                if (w0 < 0 || w1 < 0 || w2 < 0) {
                    // Inside a triangle a row is one unbroken run, so leaving it ends the row.
                    if (entered) break;  // a triangle's row is one run of samples
                    continue;
                }
                entered = true;
                const float z = w0 * a.z + w1 * b.z + w2 * c.z;
                // Larger z is nearer; on a tie the earlier triangle keeps the sample.
                if (z <= depth[idx]) continue;
                depth[idx] = z;
                color[idx] =
                    pack(w0 * ca[0] + w1 * cb[0] + w2 * cc[0], w0 * ca[1] + w1 * cb[1] + w2 * cc[1],
                         w0 * ca[2] + w1 * cb[2] + w2 * cc[2]);
            }
        }
    }

    // Feature edges: square stamps along each segment, drawn where they are not hidden.
    const float line = std::max(1.0f, std::min(width, height) / 400.0f) * ss;
    const int radius = std::max(1, int(line / 2));
    // Lets an edge beat the faces it lies on despite tessellation error, while edges well behind a
    // face stay hidden: 13.8 samples at 800 x 600.
    const float bias = 2.0f * line + 0.002f * std::max(sw, sh);
    auto stamp = [&](float x, float y, float z) {
        const int ix = int(x), iy = int(y);
        // Each stamp covers a square of 2 x radius samples, clipped to the frame.
        for (int yy = std::max(0, iy - radius); yy <= std::min(sh - 1, iy + radius - 1); ++yy) {
            for (int xx = std::max(0, ix - radius); xx <= std::min(sw - 1, ix + radius - 1); ++xx) {
                const std::size_t idx = std::size_t(yy) * sw + xx;
                // The depth buffer is not written, so edges never hide one another, and over
                // background they always show.
                if (z + bias >= depth[idx]) color[idx] = kEdgePacked;
            }
        }
    };
    for (std::size_t e = 0; e < mesh.edge_starts.size(); ++e) {
        const std::size_t begin = mesh.edge_starts[e];
        const std::size_t end =
            e + 1 < mesh.edge_starts.size() ? mesh.edge_starts[e + 1] : mesh.edge_points.size();
        for (std::size_t i = begin; i + 1 < end; ++i) {
            const Vec3 p = apply(mesh.edge_points[i]), q = apply(mesh.edge_points[i + 1]);
            // Same mapping as the triangle vertices; the two must stay identical or edges drift
            // off their faces.
            const float ax = (p[0] - cx) * scale + sw / 2.0f, ay = sh / 2.0f - (p[1] - cy) * scale;
            const float bx = (q[0] - cx) * scale + sw / 2.0f, by = sh / 2.0f - (q[1] - cy) * scale;
            const float az = p[2] * scale, bz = q[2] * scale;
            // One step per sample along the longer screen axis keeps consecutive stamps at most
            // one sample apart.
            const int steps =
                std::max(1, int(std::ceil(std::max(std::abs(bx - ax), std::abs(by - ay)))));
            for (int s = 0; s <= steps; ++s) {
                const float f = float(s) / steps;
                stamp(ax + (bx - ax) * f, ay + (by - ay) * f, az + (bz - az) * f);
            }
        }
    }

    // Box filter down to the output size.
    const float norm = 1.0f / float(ss * ss);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint32_t acc[3] = {0, 0, 0};
            for (int j = 0; j < ss; ++j) {
                const std::size_t row = std::size_t(y * ss + j) * sw + std::size_t(x) * ss;
                for (int i = 0; i < ss; ++i) {
                    // Each output pixel averages its ss x ss block of samples.
                    const std::uint32_t c = color[row + i];
                    acc[0] += c & 0xff;
                    acc[1] += (c >> 8) & 0xff;
                    acc[2] += c >> 16;
                }
            }
            std::uint8_t* out = &image.rgb[(std::size_t(y) * width + x) * 3];
            // Adding 0.5 rounds the average to the nearest byte.
            for (int k = 0; k < 3; ++k) out[k] = static_cast<std::uint8_t>(acc[k] * norm + 0.5f);
        }
    }
    return image;
}

// Returns the PNG bytes, or an empty string when libpng cannot be set up or reports an error.
std::string encode_png(const Image& image) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        return out;
    }
    // libpng jumps back here on any error during writing; the structs are freed and nothing is
    // returned.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    // Output goes through a callback that appends each chunk to out; no flush function is needed
    // for a string.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t len) {
            static_cast<std::string*>(png_get_io_ptr(p))
                ->append(reinterpret_cast<char*>(data), len);
        },
        nullptr);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // zlib level 1 with the Sub filter favours speed over size.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        // Row y starts at byte y x width x 3 of the row-major buffer.
        png_write_row(png, const_cast<png_bytep>(&image.rgb[std::size_t(y) * image.width * 3]));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace cadmorph
