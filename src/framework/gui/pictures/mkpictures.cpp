// Build-time tool: draws the program's pictures and writes them as a C++ source of GdkPixdata
// blocks (raw 8-bit RGBA), so that the pictures are ours and the program carries them in its
// read-only data. Usage: mkpictures OUTPUT.cpp
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

struct Pt {
    double x, y;
};

struct Rgba {
    double r, g, b, a;
};

// Splits 0xRRGGBB into channels of 0..1, each byte divided by 255; for example 0xff8000 gives r 1,
// g 128/255 (about 0.502) and b 0, with the given alpha.
Rgba hex(unsigned rgb, double alpha = 1.0) {
    return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, alpha};
}

// Linear interpolation per channel, alpha included; t is clamped so that a gradient keeps its end
// colours outside its span instead of overshooting them.
Rgba mix(Rgba a, Rgba b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
            a.a + (b.a - a.a) * t};
}

using Shape = std::function<bool(double, double)>;
using Paint = std::function<Rgba(double, double)>;

Paint solid(Rgba c) {
    return [c](double, double) { return c; };
}
// From top colour at y0 to bottom colour at y1.
Paint vertical(Rgba top, double y0, Rgba bottom, double y1) {
    // t is 0 at y0 and 1 at y1, and mix clamps it, so rows above y0 get the top colour and rows
    // below y1 the bottom one; x plays no part.
    return [=](double, double y) { return mix(top, bottom, (y - y0) / (y1 - y0)); };
}

// Shapes in pixel coordinates (x right, y down), tested at sample points.
Shape rect(double x0, double y0, double x1, double y1) {
    // Half-open on the right and bottom, so two rectangles that meet at an edge never both claim
    // the same sample.
    return [=](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
}

Shape roundRect(double x0, double y0, double x1, double y1, double r) {
    return [=](double x, double y) {
        if (x < x0 || x >= x1 || y < y0 || y >= y1)
            return false;
        // Nearest point of the rectangle shrunk by r on every side; along a straight edge it
        // shares the sample's x or y, so only the four corners get rounded. r should be at most
        // half the width and height.
        double cx = std::clamp(x, x0 + r, x1 - r);
        double cy = std::clamp(y, y0 + r, y1 - r);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
    };
}

// A ring between the radii, leaving out the angles from gapFrom to gapTo (degrees, counted
// anticlockwise from the right as seen on screen).
Shape openRing(double cx, double cy, double inner, double outer, double gapFrom, double gapTo) {
    return [=](double x, double y) {
        // y is flipped so that positive angles turn anticlockwise on screen, where y grows
        // downwards.
        double dx = x - cx, dy = cy - y;
        double d2 = dx * dx + dy * dy;
        if (d2 < inner * inner || d2 > outer * outer)
            return false;
        // atan2 returns -180..180 degrees; shifting the negative half into 180..360 lets the gap
        // be one plain interval. A gap whose gapFrom exceeds gapTo leaves nothing out.
        double a = std::atan2(dy, dx) * 180.0 / std::numbers::pi;
        if (a < 0)
            a += 360.0;
        return !(a >= gapFrom && a <= gapTo);
    };
}

// Even-odd ray casting: a horizontal ray from the sample to the right is tested against each edge
// from p[j] to p[i]. Each crossing flips the result, so winding direction does not matter.
Shape polygon(std::vector<Pt> p) {
    return [p](double x, double y) {
        bool in = false;
        // The straddle test admits only edges with different y at their ends, so horizontal edges
        // never reach the division.
        for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
            if ((p[i].y > y) != (p[j].y > y) &&
                x < (p[j].x - p[i].x) * (y - p[i].y) / (p[j].y - p[i].y) + p[i].x)
                in = !in;
        }
        return in;
    };
}

double segmentDistance(Pt a, Pt b, double x, double y) {
    double vx = b.x - a.x, vy = b.y - a.y;
    double len2 = vx * vx + vy * vy;
    // t is the projection of the sample onto the segment, clamped to 0..1 so that beyond either
    // end the distance is taken to the end point. This gives strokes their round caps. A
    // zero-length segment falls back to t = 0, the distance to the point.
    double t = len2 > 0 ? std::clamp(((x - a.x) * vx + (y - a.y) * vy) / len2, 0.0, 1.0) : 0.0;
    double dx = a.x + t * vx - x, dy = a.y + t * vy - y;
    return std::sqrt(dx * dx + dy * dy);
}

// Strokes of the given width with round ends and joins; a stroke of one point is a dot.
Shape strokes(std::vector<std::vector<Pt>> lines, double width) {
    double half = width / 2;
    return [lines, half](double x, double y) {
        for (const auto& line : lines) {
            // A one-point line never enters the segment loop below, so its dot is tested here as a
            // zero-length segment.
            if (line.size() == 1 && segmentDistance(line[0], line[0], x, y) <= half)
                return true;
            for (size_t i = 1; i < line.size(); ++i)
                if (segmentDistance(line[i - 1], line[i], x, y) <= half)
                    return true;
        }
        return false;
    };
}

Shape stroke(std::vector<Pt> line, double width) {
    // One polyline as a set of one, with the same round ends and joins.
    return strokes({std::move(line)}, width);
}

Shape unite(Shape a, Shape b) {
    return [a, b](double x, double y) { return a(x, y) || b(x, y); };
}

// Premultiplied RGBA in floating point, sampled 4x4 per pixel when painting.
class Canvas {
  public:
    // Every pixel starts fully transparent, so the first fill lands on nothing.
    Canvas(int w, int h) : w_(w), h_(h), px_(size_t(w) * h, Rgba{0, 0, 0, 0}) {}

    // Each pixel is tested at 16 sub-sample centres. The covered samples' premultiplied colours
    // are averaged and laid over the pixel with source-over. Example: an opaque colour covering 8
    // of 16 samples gives sa 0.5, so the pixel becomes half that colour plus half of what was
    // there.
    void fill(const Shape& shape, const Paint& paint) {
        constexpr int n = 4;
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                Rgba sum{0, 0, 0, 0};
                for (int j = 0; j < n; ++j)
                    for (int i = 0; i < n; ++i) {
                        double sx = x + (i + 0.5) / n, sy = y + (j + 0.5) / n;
                        if (!shape(sx, sy))
                            continue;
                        Rgba c = paint(sx, sy);
                        sum.r += c.r * c.a;
                        sum.g += c.g * c.a;
                        sum.b += c.b * c.a;
                        sum.a += c.a;
                    }
                // A pixel whose samples all lie outside the shape is left exactly as it was.
                if (sum.a == 0)
                    continue;
                double k = 1.0 / (n * n);
                Rgba& d = px_[size_t(y) * w_ + x];
                double sa = sum.a * k;
                d.r = sum.r * k + d.r * (1 - sa);
                d.g = sum.g * k + d.g * (1 - sa);
                d.b = sum.b * k + d.b * (1 - sa);
                d.a = sa + d.a * (1 - sa);
            }
    }

    void fill(const Shape& shape, Rgba c) { fill(shape, solid(c)); }

    // Raw GdkPixdata: "GdkP", length, type (RGBA, 8-bit samples, raw), stride, width, height.
    std::vector<uint8_t> pixdata() const {
        std::vector<uint8_t> out;
        auto word = [&out](uint32_t v) {
            for (int s = 24; s >= 0; s -= 8)
                out.push_back(uint8_t(v >> s));
        };
        uint32_t stride = 4 * uint32_t(w_);
        out.insert(out.end(), {'G', 'd', 'k', 'P'});
        word(24 + stride * uint32_t(h_));
        word(0x01010002);
        word(stride);
        word(uint32_t(w_));
        word(uint32_t(h_));
        for (const Rgba& p : px_) {
            auto sample = [&p](double c) {
                // Undoes the premultiplication for the file's straight RGBA; a pixel of alpha 0 is
                // written as colour 0.
                return uint8_t(std::lround(std::clamp(p.a > 0 ? c / p.a : 0.0, 0.0, 1.0) * 255));
            };
            out.push_back(sample(p.r));
            out.push_back(sample(p.g));
            out.push_back(sample(p.b));
            out.push_back(uint8_t(std::lround(std::clamp(p.a, 0.0, 1.0) * 255)));
        }
        return out;
    }

  private:
    int w_, h_;
    std::vector<Rgba> px_;
};

// Palette.
const Rgba yellow = hex(0xffd728);
const Rgba yellowDeep = hex(0xf0a800);
const Rgba yellowEdge = hex(0x6e4a00);
const Rgba green = hex(0x5fd35a);
const Rgba greenDeep = hex(0x1f9a2a);
const Rgba greenEdge = hex(0x0b4a12);
const Rgba white = hex(0xffffff);
const Rgba bezel = hex(0xbcbcbc);
const Rgba bezelDeep = hex(0x7c7c7c);
const Rgba bezelEdge = hex(0x2c2c2c);
const Rgba screenTop = hex(0x5aa0ff);
const Rgba screenBottom = hex(0x1446b4);

// A filled shape with a dark edge around it: the edge is the shape's outline stroked, the fill
// covers its inner half.
void outlined(Canvas& c, std::vector<Pt> outline, double edge, Rgba edgeColour, const Paint& p) {
    // The outline is closed by repeating its first point, so the edge stroke also runs back to the
    // start.
    std::vector<Pt> closed = outline;
    closed.push_back(outline.front());
    // The stroke is centred on the outline. The polygon fill drawn afterwards covers its inner
    // half, leaving only the outer half of the edge visible.
    c.fill(stroke(closed, edge), edgeColour);
    c.fill(polygon(std::move(outline)), p);
}

// Rectangles with an edge: the union is filled after all edges so that the edges between them
// vanish.
void outlinedRects(Canvas& c, std::vector<std::vector<double>> rs, double edge, Rgba edgeColour,
                   const Paint& p) {
    // The empty shape that the union starts from.
    Shape all = [](double, double) { return false; };
    for (const auto& r : rs) {
        // Every edge rectangle, grown by edge on each side, is drawn before any fill. A later
        // rectangle's edge therefore cannot paint over an earlier one's inside.
        c.fill(rect(r[0] - edge, r[1] - edge, r[2] + edge, r[3] + edge), edgeColour);
        all = unite(all, rect(r[0], r[1], r[2], r[3]));
    }
    c.fill(all, p);
}

Paint yellowPaint(double h) {
    // The gradient stays pure yellow down to a quarter of the height, then deepens to the bottom.
    return vertical(yellow, 0.25 * h, yellowDeep, h);
}

Canvas plus(int size) {
    Canvas c(size, size);
    double s = size;
    // Bars 6 px thick on 20 px pictures and 4 px on smaller ones. For size 20: lo 7, hi 13 and
    // margin 2, so the bars span 2..18 one way and 7..13 the other.
    double arm = size >= 20 ? 6 : 4;
    double lo = (s - arm) / 2, hi = lo + arm, m = size >= 20 ? 2 : 1;
    outlinedRects(c, {{m, lo, s - m, hi}, {lo, m, hi, s - m}}, 1, yellowEdge, yellowPaint(s));
    return c;
}

Canvas minus(int size) {
    Canvas c(size, size);
    double s = size;
    double arm = size >= 20 ? 6 : 4;
    // The same horizontal bar as plus, without the vertical one.
    double lo = (s - arm) / 2, m = size >= 20 ? 2 : 1;
    outlinedRects(c, {{m, lo, s - m, lo + arm}}, 1, yellowEdge, yellowPaint(s));
    return c;
}

Canvas arrow(bool up) {
    Canvas c(12, 12);
    // An upward arrow, head from y 0.8 to 6.2 and shaft down to 11.2, kept 0.8 inside the 12 px
    // box so that the 1.2 edge fits.
    std::vector<Pt> p = {{6, 0.8},  {11.2, 6.2}, {8, 6.2},  {8, 11.2},
                         {4, 11.2}, {4, 6.2},    {0.8, 6.2}};
    // Mirroring about the middle makes the down arrow. It reverses the winding, which the even-odd
    // polygon test ignores.
    if (!up)
        for (Pt& q : p)
            q.y = 12 - q.y;
    outlined(c, p, 1.2, yellowEdge, yellowPaint(12));
    return c;
}

// A monitor whose outer box is (x0, y0)-(x1, y1) including the stand.
void monitor(Canvas& c, double x0, double y0, double x1, double y1, double border) {
    double w = x1 - x0, h = y1 - y0;
    // The stand takes a fifth of the height but never less than 2 px; the body ends above it.
    double standH = std::max(2.0, h * 0.2);
    double bodyBottom = y1 - standH;
    double cx = (x0 + x1) / 2;
    double neck = std::max(1.5, w * 0.14);
    // The neck is drawn first in the edge colour, 0.5 wider on each side, then filled, so that it
    // gets a dark outline. Both end 1 px above y1, where the foot lies.
    c.fill(rect(cx - neck / 2 - 0.5, bodyBottom - 1, cx + neck / 2 + 0.5, y1 - 1), bezelEdge);
    c.fill(rect(cx - neck / 2, bodyBottom - 1, cx + neck / 2, y1 - 1), bezelDeep);
    double foot = w * 0.55;
    c.fill(roundRect(cx - foot / 2, y1 - 1.6, cx + foot / 2, y1, 0.6), bezelEdge);
    c.fill(roundRect(x0, y0, x1, bodyBottom, 1.5), bezelEdge);
    // The bezel gradient is inset 0.7 from the dark body so that a thin rim stays visible.
    c.fill(roundRect(x0 + 0.7, y0 + 0.7, x1 - 0.7, bodyBottom - 0.7, 1.0),
           vertical(bezel, y0, bezelDeep, bodyBottom));
    // The glass sits border pixels inside the body on every side. It gets its own half-pixel dark
    // frame before the blue gradient.
    double sx0 = x0 + border, sy0 = y0 + border, sx1 = x1 - border, sy1 = bodyBottom - border;
    c.fill(rect(sx0 - 0.5, sy0 - 0.5, sx1 + 0.5, sy1 + 0.5), bezelEdge);
    c.fill(rect(sx0, sy0, sx1, sy1), vertical(screenTop, sy0, screenBottom, sy1));
    // a glint across the glass
    c.fill(polygon({{sx0, sy0}, {sx0 + (sx1 - sx0) * 0.45, sy0}, {sx0, sy0 + (sy1 - sy0) * 0.6}}),
           hex(0xffffff, 0.22));
}

Canvas screenRow() {
    Canvas c(22, 22);
    // The screen row's monitor fills the 22 px tile, starting 2 px down and leaving 1 px at the
    // sides.
    monitor(c, 1, 2, 21, 21, 2.5);
    return c;
}

// A dark rounded tile, a gradient from light to dark inside it, a faint sheen over the top third
// and a white cross of two 2.8 px strokes. Only the two colours differ between master and other
// servers.
Canvas serverTile(unsigned light, unsigned dark) {
    Canvas c(22, 22);
    c.fill(roundRect(1, 1, 21, 21, 3.5), hex(0x141414));
    c.fill(roundRect(2, 2, 20, 20, 2.5), vertical(hex(light), 2, hex(dark), 20));
    c.fill(roundRect(2.5, 2.5, 19.5, 8, 2), hex(0xffffff, 0.14));
    c.fill(strokes({{{6.5, 6.5}, {15.5, 15.5}}, {{15.5, 6.5}, {6.5, 15.5}}}, 2.8), white);
    return c;
}

// The tick emblem in the box (x, y, w, h): a short arm down to the right, a long one up.
std::vector<Pt> tickLine(double x, double y, double w, double h) {
    // The corner sits at 36 % of the width on the bottom. The short arm starts a little below
    // mid-height on the left, and the long arm ends at the top right.
    return {{x, y + 0.52 * h}, {x + 0.36 * w, y + h}, {x + w, y}};
}

void tick(Canvas& c, double x, double y, double w, double h, double width) {
    auto line = tickLine(x, y, w, h);
    // The edge stroke is 2.2 wider, leaving 1.1 px of edge colour on each side of the yellow
    // stroke drawn over it.
    c.fill(stroke(line, width + 2.2), yellowEdge);
    c.fill(stroke(line, width), vertical(yellow, y, yellowDeep, y + h));
}

Canvas windowIcon() {
    Canvas c(48, 48);
    // the ring opens at the upper right, where the tick leaves it
    c.fill(openRing(24, 24, 12.2, 20.8, 28, 68), hex(0x3a3a3a));
    // The light ring is 1 px thinner on both radii than the dark ring under it, so the dark ring
    // shows as its border.
    c.fill(openRing(24, 24, 13.2, 19.8, 31, 65), vertical(hex(0xececec), 4, hex(0xa8a8a8), 44));
    std::vector<Pt> line = {{8, 22}, {17.5, 33.5}, {41.5, 5.5}};
    // As in tick: a wider edge-coloured stroke first, then the yellow gradient stroke 2.4 px
    // narrower on top.
    c.fill(stroke(line, 8.6), yellowEdge);
    c.fill(stroke(line, 6.2), vertical(yellow, 5, yellowDeep, 34));
    return c;
}

Canvas go() {
    Canvas c(12, 12);
    // A small monitor fills the right of the box. The green arrow drawn next overlaps its left
    // side.
    monitor(c, 4.5, 0.8, 11.6, 11.5, 1.3);
    outlined(c, {{0.6, 4.6}, {3.6, 4.6}, {3.6, 2.2}, {9.2, 6}, {3.6, 9.8}, {3.6, 7.4}, {0.6, 7.4}},
             1.1, greenEdge, vertical(green, 2, greenDeep, 10));
    return c;
}

// The stroke font of the word marks: glyphs in units with the baseline at 0, the x-height at 5
// and the cap height at 8, y up.
struct Glyph {
    char ch;
    // Advance in glyph units, not counting the gap between letters; 'i' has 0 because its stem
    // lies on x 0.
    double width;
    // Polylines in glyph units. A one-point line is a dot, drawn by strokes as a round spot.
    std::vector<std::vector<Pt>> lines;
};

std::vector<Pt> arc(double cx, double cy, double rx, double ry, double from, double to) {
    std::vector<Pt> p;
    // At least 8 segments, else about one per 8 degrees: 0..360 gives 45 segments and 46 points.
    // Both ends are included, and from > to runs the arc clockwise.
    int n = std::max(8, int(std::fabs(to - from) / 8));
    for (int i = 0; i <= n; ++i) {
        double a = (from + (to - from) * i / n) * std::numbers::pi / 180.0;
        p.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
    }
    return p;
}

std::vector<Pt> join(std::vector<Pt> a, const std::vector<Pt>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<Glyph>& font() {
    // Built on first use and kept. Each glyph's strokes lie between the baseline 0 and the cap
    // height 8.
    static const std::vector<Glyph> glyphs = {
        {'B',
         4.2,
         {{{0, 0}, {0, 8}},
          join({{0, 8}, {2.1, 8}}, join(arc(2.1, 6.05, 1.95, 1.95, 90, -90), {{0, 4.1}})),
          join({{0, 4.1}, {2.1, 4.1}}, join(arc(2.1, 2.05, 2.05, 2.05, 90, -90), {{0, 0}}))}},
        {'a', 4, {arc(2, 2.5, 2, 2.5, 0, 360), {{4, 5}, {4, 0}}}},
        {'b', 4, {{{0, 8}, {0, 0}}, arc(2, 2.5, 2, 2.5, 0, 360)}},
        {'e', 4, {join({{0, 2.5}, {4, 2.5}}, arc(2, 2.5, 2, 2.5, 0, 315))}},
        {'i', 0, {{{0, 0}, {0, 5}}, {{0, 7.2}}}},
        {'m',
         6,
         {{{0, 0}, {0, 5}},
          join(arc(1.5, 3.5, 1.5, 1.5, 180, 0), {{3, 0}}),
          join(arc(4.5, 3.5, 1.5, 1.5, 180, 0), {{6, 0}})}},
        {'n', 4, {{{0, 0}, {0, 5}}, join(arc(2, 3, 2, 2, 180, 0), {{4, 0}})}},
        {'o', 4, {arc(2, 2.5, 2, 2.5, 0, 360)}},
        {'r', 3, {{{0, 0}, {0, 5}}, arc(3, 2, 3, 3, 180, 90)}},
        {'t', 3, {join({{1, 7.2}, {1, 1}}, arc(2.4, 1, 1.4, 1, 180, 270)), {{0, 5}, {3, 5}}}},
        {'v', 4, {{{0, 5}, {2, 0}, {4, 5}}}},
        {'x', 4, {{{0, 0}, {4, 5}}, {{0, 5}, {4, 0}}}},
    };
    return glyphs;
}

// Linear search. A letter missing from the font ends the tool with status 1, so every word mark
// may use only the letters listed.
const Glyph& glyph(char ch) {
    for (const Glyph& g : font())
        if (g.ch == ch)
            return g;
    std::fprintf(stderr, "mkpictures: no glyph for '%c'\n", ch);
    std::exit(1);
}

double textWidth(const std::string& text, double gap) {
    double w = 0;
    // The gap is added between letters only, not after the last: "ab" with gap 1 is 4 + 1 + 4 = 9
    // units.
    for (size_t i = 0; i < text.size(); ++i)
        w += glyph(text[i]).width + (i + 1 < text.size() ? gap : 0);
    return w;
}

// The text's strokes in pixels, starting at x with the baseline at y; scale pixels per unit.
// Dots of i (stroke of one point) are left out when withDots is false.
std::vector<std::vector<Pt>> textLines(const std::string& text, double x, double y, double scale,
                                       double gap, bool withDots) {
    std::vector<std::vector<Pt>> out;
    for (char ch : text) {
        const Glyph& g = glyph(ch);
        for (const auto& line : g.lines) {
            if (line.size() == 1 && !withDots)
                continue;
            std::vector<Pt> p;
            for (Pt q : line)
                p.push_back({x + q.x * scale, y - q.y * scale});
            out.push_back(p);
        }
        // Advances by the glyph's width plus one gap, both scaled, matching the sum in textWidth.
        x += (g.width + gap) * scale;
    }
    return out;
}

// The plate behind a word mark: a rounded badge in the window's selection blue.
void plate(Canvas& c, double w, double h) {
    // A dark rim, a blue gradient 1 px inside it and a faint highlight over the upper half, all
    // rounded.
    c.fill(roundRect(0.5, 0.5, w - 0.5, h - 0.5, 8), hex(0x0c1a2c));
    c.fill(roundRect(1.5, 1.5, w - 1.5, h - 1.5, 7), vertical(hex(0x1d4f86), 1, hex(0x00264d), h));
    c.fill(roundRect(3, 2.5, w - 3, h * 0.45, 6), hex(0xffffff, 0.07));
}

// The maker's word mark, the dot of its i a tick.
Canvas leftLogo() {
    const int w = 156, h = 55;
    Canvas c(w, h);
    plate(c, w, h);
    const std::string text = "Brannoxite";
    const double scale = 2.75, gap = 1.55, weight = 3.1;
    // The text's width in pixels, used for centring and for the rule underneath.
    double tw = textWidth(text, gap) * scale;
    // a little left of the middle, which puts a stroke of the second n in the centre
    double x = (w - tw) / 2 - 2, base = 39;
    // Dots are left out because the tick drawn below takes the place of the i's dot.
    auto lines = textLines(text, x, base, scale, gap, false);
    // A darker stroke 2 px wider goes under the white letters as a shadow.
    c.fill(strokes(lines, weight + 2), hex(0x0a1624, 0.8));
    c.fill(strokes(lines, weight), vertical(white, base - 8 * scale, hex(0xc8d4e4), base));
    // where the i stands
    double ix = x;
    for (char ch : text) {
        if (ch == 'i')
            break;
        ix += (glyph(ch).width + gap) * scale;
    }
    // The tick's box starts 3.2 left of the stem and 3.5 above the cap height (base − 8 * scale),
    // so it sits where the dot would be.
    tick(c, ix - 3.2, base - 8 * scale - 3.5, 8.5, 6.5, 2.4);
    // a rule under the letters
    c.fill(roundRect(x, base + 5.5, x + tw, base + 7.3, 0.9), hex(0xffd728, 0.85));
    return c;
}

// The program's word mark under the tick emblem.
Canvas rightLogo() {
    const int w = 123, h = 55;
    Canvas c(w, h);
    plate(c, w, h);
    const std::string text = "varnobeam";
    const double scale = 2.0, gap = 1.45, weight = 2.4;
    double tw = textWidth(text, gap) * scale;
    double x = (w - tw) / 2, base = 47;
    auto lines = textLines(text, x, base, scale, gap, true);
    c.fill(strokes(lines, weight + 1.8), hex(0x0a1624, 0.8));
    c.fill(strokes(lines, weight), vertical(white, base - 8 * scale, hex(0xc8d4e4), base));
    // A 26 px wide tick centred on the plate, above the letters whose baseline is at 47.
    tick(c, w / 2.0 - 13, 6, 26, 19, 5);
    return c;
}

// The tool's own record of a picture: enumName feeds the static_asserts emitted into the output,
// and array names the generated byte array.
struct Picture {
    const char* enumName; // Picture::NAME in pictures.h
    const char* array;
    Canvas canvas;
};

void writeArray(FILE* out, const char* name, const std::vector<uint8_t>& bytes) {
    // alignas(4) gives the 4-byte alignment that PictureBlock requires of its data. The loop
    // breaks the bytes into lines of 16.
    std::fprintf(out, "alignas(4) const unsigned char %s[%zu] = {", name, bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        std::fprintf(out, "%s0x%02x,", i % 16 == 0 ? "\n    " : "", bytes[i]);
    std::fprintf(out, "\n};\n\n");
}

} // namespace

int main(int argc, char** argv) {
    // Exits with 2 on wrong usage; input and output failures below exit with 1.
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkpictures OUTPUT.cpp\n");
        return 2;
    }
    // This order becomes the pictureBlocks order and must follow enum Picture. The emitted
    // static_asserts check each name's index when the generated file is compiled.
    std::vector<Picture> pictures = {
        {"WindowIcon", "windowIcon", windowIcon()},
        {"MasterServerRow", "masterServerRow", serverTile(0xc8342c, 0x6e0c0c)},
        {"ServerRow", "serverRow", serverTile(0x2f6fd0, 0x0c2a6e)},
        {"ScreenRow", "screenRow", screenRow()},
        {"LargeAdd", "largeAdd", plus(20)},
        {"LargeDelete", "largeDelete", minus(20)},
        {"SmallAdd", "smallAdd", plus(12)},
        {"SmallDelete", "smallDelete", minus(12)},
        {"Up", "up", arrow(true)},
        {"Down", "down", arrow(false)},
        {"Go", "go", go()},
        {"LeftLogo", "leftLogo", leftLogo()},
        {"RightLogo", "rightLogo", rightLogo()},
    };
    // Output goes to a .tmp file that replaces the output only after a successful close.
    std::string tmp = std::string(argv[1]) + ".tmp";
    FILE* out = std::fopen(tmp.c_str(), "w");
    if (!out) {
        std::perror(tmp.c_str());
        return 1;
    }
    std::fprintf(out, "// Generated by mkpictures: the program's pictures as GdkPixdata blocks.\n"
                      "#include \"framework/gui/picturedata.h\"\n"
                      "#include \"framework/gui/pictures.h\"\n\n"
                      "namespace {\n\n");
    // The encoded bytes are kept so that the copies below reuse them instead of drawing again.
    std::vector<std::vector<uint8_t>> data;
    for (const Picture& p : pictures) {
        data.push_back(p.canvas.pixdata());
        writeArray(out, p.array, data.back());
    }
    // The icon form's copies: separate arrays with the same bytes.
    const char* copies[][2] = {{"ScreenRow", "screenRowCopy"},
                               {"MasterServerRow", "masterServerRowCopy"},
                               {"ServerRow", "serverRowCopy"}};
    // Finds each copied picture by its enum name and writes its bytes again under the copy's own
    // array name. The copies' order, screen row, master server row and server row, is the order of
    // iconFormBlocks.
    for (const auto& copy : copies)
        for (size_t i = 0; i < pictures.size(); ++i)
            if (std::string(pictures[i].enumName) == copy[0])
                writeArray(out, copy[1], data[i]);
    std::fprintf(out, "} // namespace\n\n");
    for (size_t i = 0; i < pictures.size(); ++i)
        std::fprintf(out, "static_assert(static_cast<int>(Picture::%s) == %zu);\n",
                     pictures[i].enumName, i);
    // Ties the array size declared in picturedata.h to the number of pictures listed here.
    std::fprintf(out, "static_assert(pictureCount == %zu);\n\n", pictures.size());
    std::fprintf(out, "const PictureBlock pictureBlocks[pictureCount] = {\n");
    for (const Picture& p : pictures)
        std::fprintf(out, "    {%s, sizeof %s},\n", p.array, p.array);
    std::fprintf(out, "};\n\nconst PictureBlock iconFormBlocks[3] = {\n");
    for (const auto& copy : copies)
        std::fprintf(out, "    {%s, sizeof %s},\n", copy[1], copy[1]);
    std::fprintf(out, "};\n");
    // The close is checked as well, since a buffered write can fail only when the file is flushed
    // there.
    if (std::fclose(out) != 0 || std::rename(tmp.c_str(), argv[1]) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
