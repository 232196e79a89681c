// The bar on the terminal while the recorder runs: the time recorded, the
// speed against real time and the time left.
#pragma once

#include <cstdint>

class progress_bar {
public:
    // total_seconds <= 0: not known, no bar length and no time left.
    progress_bar(bool enabled, double total_seconds, int fps);
    void update(int64_t frames);  // redraws at most ten times a second
    void finish();                // the last state, and the line ended
    double speed() const;         // recorded seconds per wall-clock second
    double wall_seconds() const;

private:
    void draw();
    bool enabled_;
    double total_;
    int fps_;
    int64_t frames_ = 0;
    bool finished_ = false;
    int64_t start_ns_, drawn_ns_ = 0;
};
