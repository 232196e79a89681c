/*
 * Draws one status line on standard error over and over, each time starting with a carriage return
 * so that it covers the one before. The caller reports the frame count; recorded time is that
 * count over the frame rate, and speed is recorded time over the wall-clock time since
 * construction.
 */
#include "progress.h"

#include <cstdio>
#include <string>

#include "time_source.h"

namespace {

std::string minutes(double s)
{
    if (s < 0)
        s = 0;
    char buf[32];
    // The seconds are padded to four characters: 65.2 gives "1:05.2".
    std::snprintf(buf, sizeof buf, "%d:%04.1f", int(s) / 60, s - 60 * (int(s) / 60));
    return buf;
}

}  // namespace

// Wall-clock time: the show itself runs on the virtual clock meanwhile.
progress_bar::progress_bar(bool enabled, double total_seconds, int fps)
    : enabled_(enabled), total_(total_seconds), fps_(fps), start_ns_(clock_real_now_ns())
{}

double progress_bar::wall_seconds() const { return (clock_real_now_ns() - start_ns_) / 1e9; }

double progress_bar::speed() const
{
    const double wall = wall_seconds();
    return wall > 0 ? double(frames_) / fps_ / wall : 0;
}

void progress_bar::update(int64_t frames)
{
    // Stored even when nothing is drawn, since speed() and the last draw read it.
    frames_ = frames;
    const int64_t now = clock_real_now_ns();
    if (!enabled_ || now - drawn_ns_ < 100'000'000)
        return;
    drawn_ns_ = now;
    draw();
}

void progress_bar::draw()
{
    const double done = double(frames_) / fps_;
    const double v = speed();
    std::string line = "\r  " + minutes(done);
    if (total_ > 0) {
        const int width = 30;
        // Held at 1 so that width - filled cannot go below zero and become a huge size_t. 45 s of
        // 180 s gives 0.25, so 7 marks and 23 dots.
        const double part = finished_ || done >= total_ ? 1.0 : done / total_;
        const int filled = int(part * width);
        line += " of " + minutes(total_) + " [" + std::string(size_t(filled), '#') +
            std::string(size_t(width - filled), '.') + "]";
    }
    char tail[96];
    if (total_ > 0 && v > 0)
        std::snprintf(tail, sizeof tail, "  %.1fx real time  %s left ", v,
                      minutes((total_ - done) / v).c_str());
    else
        std::snprintf(tail, sizeof tail, "  %.1fx real time ", v);
    line += tail;
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void progress_bar::finish()
{
    if (!enabled_)
        return;
    // The end may fall a fraction of a frame before the moment estimated.
    finished_ = true;
    draw();
    std::fputs("\n", stderr);
}
