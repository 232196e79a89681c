// Sharp 4:3 scaling of the 640x480 screen into a window of any size: the
// largest 4:3 rectangle that fits, in the middle, black bars around it. At a
// whole multiple every screen pixel is a block of k x k; at any other size
// every screen pixel is equally wide and only the seams between two of them
// blend, as a monitor's own sharp scaler does.
#pragma once

#include <cstdint>
#include <vector>

struct scale_rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const scale_rect&) const = default;
};

// Where the picture goes in a window of win_w x win_h.
scale_rect scale_fit(int win_w, int win_h, int src_w, int src_h);

// The largest whole multiple of src_w x src_h that fits inside avail_w x
// avail_h (at least 1).
int scale_whole_multiple(int avail_w, int avail_h, int src_w, int src_h);

// One axis of the scaling: for each output pixel, the source pixel it starts
// in and the weight (0-256) of the next source pixel; 0 everywhere at a whole
// multiple.
struct scale_axis {
    std::vector<uint16_t> first;
    std::vector<uint16_t> weight;
    // The same map by source pixel, where the axis enlarges: source pixel i
    // gives pure[i] output pixels of its own colour, then, where seam[i] is
    // not 0, one pixel that blends it with pixel i + 1 by that weight. A line
    // is then drawn with one palette lookup per source pixel. Empty where
    // the axis shrinks or enlarges by a whole multiple.
    std::vector<uint8_t> pure;
    std::vector<uint16_t> seam;
};
scale_axis scale_axis_map(int out_n, int src_n);

// The output lines [lo, hi) that read any of the source lines [src_lo, src_hi).
void scale_out_span(const scale_axis& axis, int src_lo, int src_hi, int* lo, int* hi);

// A blend of two 32-bit pixels of 8-bit channels, whatever their order:
// (256 - w) parts of a and w parts of b.
inline uint32_t scale_blend(uint32_t a, uint32_t b, uint32_t w)
{
    const uint32_t v = 256 - w;
    const uint32_t lo = (((a & 0x00FF00FFu) * v + (b & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
    const uint32_t hi = (((a >> 8) & 0x00FF00FFu) * v + ((b >> 8) & 0x00FF00FFu) * w) & 0xFF00FF00u;
    return lo | hi;
}

// Scales the source lines that cover output lines [out_lo, out_hi) of the
// picture. src: 8-bit pixels, src_pitch bytes a line; lut: the palette as
// 32-bit pixels; dst: the picture's top-left pixel, dst_pitch bytes a line.
// line_buf holds two expanded source lines (2 x cols.first.size() pixels).
void scale_lines(const uint8_t* src, int src_pitch, int src_h, const uint32_t* lut, const scale_axis& cols,
                 const scale_axis& rows, int out_lo, int out_hi, uint32_t* dst, int dst_pitch,
                 std::vector<uint32_t>& line_buf);
