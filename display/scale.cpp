#include "scale.h"

#include <algorithm>
#include <cstring>

scale_rect scale_fit(int win_w, int win_h, int src_w, int src_h)
{
    scale_rect r;
    if (win_w <= 0 || win_h <= 0 || src_w <= 0 || src_h <= 0)
        return r;
    // The axis that limits decides; the other follows at the source's shape.
    if (int64_t(win_w) * src_h <= int64_t(win_h) * src_w) {
        r.w = win_w;
        r.h = int((int64_t(win_w) * src_h + src_w / 2) / src_w);
    } else {
        r.h = win_h;
        r.w = int((int64_t(win_h) * src_w + src_h / 2) / src_h);
    }
    r.w = std::min(r.w, win_w);
    r.h = std::min(r.h, win_h);
    r.x = (win_w - r.w) / 2;
    r.y = (win_h - r.h) / 2;
    return r;
}

int scale_whole_multiple(int avail_w, int avail_h, int src_w, int src_h)
{
    if (src_w <= 0 || src_h <= 0)
        return 1;
    return std::max(1, std::min(avail_w / src_w, avail_h / src_h));
}

scale_axis scale_axis_map(int out_n, int src_n)
{
    scale_axis a;
    if (out_n <= 0 || src_n <= 0)
        return a;
    a.first.resize(size_t(out_n));
    a.weight.resize(size_t(out_n));
    for (int o = 0; o < out_n; ++o) {
        // Output pixel o covers source [o, o + 1) * src_n / out_n; in units of
        // 1 / out_n of a source pixel that is [o * src_n, (o + 1) * src_n).
        const int64_t start = int64_t(o) * src_n, end = start + src_n;
        const int64_t i0 = start / out_n;
        const int64_t seam = (i0 + 1) * out_n;  // where source pixel i0 ends
        int w = 0;
        if (out_n >= src_n && seam < end && i0 + 1 < src_n) {
            // Enlarging: the output pixel straddles one seam; the next source
            // pixel gets the share past it.
            w = int(((end - seam) * 256 + src_n / 2) / src_n);
        }
        a.first[size_t(o)] = uint16_t(i0);
        a.weight[size_t(o)] = uint16_t(std::clamp(w, 0, 256));
    }
    if (out_n > src_n && out_n % src_n != 0) {
        // Enlarging by other than a whole multiple, the output pixels of one
        // source pixel come together, the one that straddles the seam to the
        // next last. (At a whole multiple the plain map is as fast.)
        a.pure.assign(size_t(src_n), 0);
        a.seam.assign(size_t(src_n), 0);
        for (int o = 0; o < out_n; ++o) {
            const size_t i = a.first[size_t(o)];
            if (a.weight[size_t(o)])
                a.seam[i] = a.weight[size_t(o)];
            else
                a.pure[i]++;
        }
    }
    return a;
}

void scale_out_span(const scale_axis& axis, int src_lo, int src_hi, int* lo, int* hi)
{
    const int n = int(axis.first.size());
    int a = n, b = 0;
    for (int o = 0; o < n; ++o) {
        const int f = axis.first[size_t(o)];
        const int l = axis.weight[size_t(o)] ? f + 1 : f;
        if (l >= src_lo && f < src_hi) {
            a = std::min(a, o);
            b = o + 1;
        }
    }
    *lo = a < b ? a : 0;
    *hi = a < b ? b : 0;
}

namespace {

void expand_line(const uint8_t* src, int src_w, const uint32_t* lut, const scale_axis& cols, uint32_t* out)
{
    if (!cols.pure.empty()) {
        const uint8_t* pure = cols.pure.data();
        const uint16_t* seam = cols.seam.data();
        const int n = int(cols.pure.size());
        uint32_t c = lut[src[0]];
        for (int i = 0; i < n; ++i) {
            const uint32_t next = lut[src[std::min(i + 1, n - 1)]];
            for (int k = pure[i]; k > 0; --k)
                *out++ = c;
            if (seam[i])
                *out++ = scale_blend(c, next, seam[i]);
            c = next;
        }
        return;
    }
    const size_t n = cols.first.size();
    const uint16_t* first = cols.first.data();
    const uint16_t* weight = cols.weight.data();
    for (size_t o = 0; o < n; ++o) {
        const int f = first[o];
        const uint32_t w = weight[o];
        const uint32_t a = lut[src[f]];
        out[o] = w ? scale_blend(a, lut[src[std::min(f + 1, src_w - 1)]], w) : a;
    }
}

// scale_blend over a line, channel by channel: a channel's (256 - w) * a +
// w * b never exceeds 16 bits, so the compiler can work on eight channels at
// once.
void blend_line(const uint32_t* a, const uint32_t* b, uint32_t w, uint32_t* out, size_t n)
{
    const uint8_t* pa = reinterpret_cast<const uint8_t*>(a);
    const uint8_t* pb = reinterpret_cast<const uint8_t*>(b);
    uint8_t* po = reinterpret_cast<uint8_t*>(out);
    const uint16_t v = uint16_t(256 - w), u = uint16_t(w);
    for (size_t i = 0; i < 4 * n; ++i)
        po[i] = uint8_t(uint16_t(pa[i] * v + pb[i] * u) >> 8);
}

}  // namespace

void scale_lines(const uint8_t* src, int src_pitch, int src_h, const uint32_t* lut, const scale_axis& cols,
                 const scale_axis& rows, int out_lo, int out_hi, uint32_t* dst, int dst_pitch,
                 std::vector<uint32_t>& line_buf)
{
    const size_t w = cols.first.size();
    if (w == 0 || rows.first.empty())
        return;
    line_buf.resize(2 * w);
    uint32_t* line[2] = {line_buf.data(), line_buf.data() + w};
    int held[2] = {-1, -1};  // the source line each buffer holds
    auto expanded = [&](int y) -> const uint32_t* {
        for (int k = 0; k < 2; ++k)
            if (held[k] == y)
                return line[k];
        // Replace the one that is not the line just before.
        const int k = held[0] == y - 1 ? 1 : 0;
        expand_line(src + size_t(y) * size_t(src_pitch), src_pitch, lut, cols, line[k]);
        held[k] = y;
        return line[k];
    };
    for (int o = out_lo; o < out_hi; ++o) {
        uint32_t* out =
            reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + size_t(o) * size_t(dst_pitch));
        const int f = rows.first[size_t(o)];
        const uint32_t wy = rows.weight[size_t(o)];
        const uint32_t* a = expanded(f);
        if (!wy) {
            std::memcpy(out, a, w * 4);
            continue;
        }
        const uint32_t* b = expanded(std::min(f + 1, src_h - 1));
        a = expanded(f);  // still held: the two buffers hold f and f + 1
        blend_line(a, b, wy, out, w);
    }
}
