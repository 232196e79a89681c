/*
 * Loads a module into a fresh libxmp context, plays it tick by tick and records the samples and
 * the span of the rows. Both entry points hand render() a loader that differs only in where the
 * module comes from; render() owns the context and runs play() between load and release. A failed
 * load gives a result with loaded false and no rows. The lookups search the finished row list.
 */
#include "module_render.h"

namespace test_support {

namespace {

void play(xmp_context ctx, const render_options& o, module_render* m)
{
    m->loaded = true;
    m->rate = o.rate;
    m->channels = o.mono ? 1 : 2;
    if (xmp_start_player(ctx, o.rate, o.mono ? XMP_FORMAT_MONO : 0) != 0)
        return;
    xmp_set_player(ctx, XMP_PLAYER_INTERP, o.interp);
    int64_t frames = 0;
    double t = 0;
    bool ended = false;
    const auto close_row = [&] {
        if (!m->rows.empty() && !ended) {
            m->rows.back().end_frame = frames;
            m->rows.back().end = t;
        }
    };
    while ((o.max_frames < 0 || frames < o.max_frames) && xmp_play_frame(ctx) == 0) {
        xmp_frame_info fi;
        xmp_get_frame_info(ctx, &fi);
        // The tick that reports a loop already belongs to the second pass, so the last row closes
        // before this tick's samples and time are added.
        if (fi.loop_count > 0 && !ended) {
            close_row();
            ended = true;
            if (!o.past_the_end)
                break;
        }
        if (!ended &&
            (m->rows.empty() || m->rows.back().position != fi.pos || m->rows.back().row != fi.row)) {
            close_row();
            m->rows.push_back({fi.pos, fi.row, frames, frames, t, t});
        }
        // Two bytes a sample: 3528 bytes of stereo are 882 frames.
        const int n = fi.buffer_size / (2 * m->channels);
        if (o.keep_samples) {
            const auto* s = static_cast<const int16_t*>(fi.buffer);
            m->samples.insert(m->samples.end(), s, s + fi.buffer_size / 2);
        }
        frames += n;
        t += fi.frame_time / 1e6;
    }
    close_row();
    // Whole ticks are played, so the last can overshoot: with max_frames 1000 and ticks of 882,
    // frames reaches 1764 and the samples are cut to 1000 frames, while the last row's end_frame
    // stays 1764.
    if (o.max_frames >= 0 && o.keep_samples && frames > o.max_frames)
        m->samples.resize(size_t(o.max_frames) * size_t(m->channels));
    xmp_end_player(ctx);
}

template <class Load> module_render render(Load load, const render_options& o)
{
    module_render m;
    xmp_context ctx = xmp_create_context();
    if (!ctx)
        return m;
    if (load(ctx) == 0) {
        play(ctx, o, &m);
        xmp_release_module(ctx);
    }
    xmp_free_context(ctx);
    return m;
}

}  // namespace

size_t module_render::find(int position, int row, size_t from) const
{
    for (size_t i = from; i < rows.size(); ++i)
        if (rows[i].position == position && rows[i].row == row)
            return i;
    return rows.size();
}

int64_t module_render::start_of(int position, int row) const
{
    const size_t i = find(position, row);
    return i < rows.size() ? rows[i].first_frame : -1;
}

double module_render::seconds_at(int position, int row) const
{
    const size_t i = find(position, row);
    return i < rows.size() ? rows[i].start : -1;
}

module_render render_module_file(const std::string& path, const render_options& o)
{
    return render([&](xmp_context c) { return xmp_load_module(c, path.c_str()); }, o);
}

module_render render_module_bytes(const std::string& bytes, const render_options& o)
{
    return render(
        [&](xmp_context c) { return xmp_load_module_from_memory(c, bytes.data(), long(bytes.size())); }, o);
}

}  // namespace test_support
