// Whole frames coded side by side: several coders of the same settings, each
// taking the next frame that waits, and their packets handed back in the
// frames' order. Only for a coder whose every frame stands alone (the
// lossless coder with one frame per group): then which coder took a frame
// changes nothing in its packet, and the file is the same byte for byte
// however many run.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class frame_coders {
public:
    // `open` makes one opened coder; it is called `count` times. The first
    // coder's settings describe the stream.
    frame_coders(const std::function<AVCodecContext*()>& open, int count);
    ~frame_coders();
    frame_coders(const frame_coders&) = delete;
    frame_coders& operator=(const frame_coders&) = delete;

    const AVCodecContext* first() const { return coders_.front(); }

    // What every coder given to frame_coders must be set to before it is
    // opened: each frame coded on its own (no reference to another, one
    // thread), bit-exact, so that which coder took a frame shows nowhere.
    static void stand_alone(AVCodecContext* c)
    {
        c->gop_size = 1;
        c->thread_count = 1;
        c->flags |= AV_CODEC_FLAG_BITEXACT;
    }

    using writer = std::function<void(AVPacket*)>;

    // A frame to draw the next picture into: a spare one, which still holds
    // the picture an earlier frame left in it, or a new one from `make`.
    AVFrame* take_frame(const std::function<AVFrame*()>& make);

    // The next frame of the stream, at `pts`: one from take_frame, drawn
    // (the coders own it from now on), or nullptr for a repeat of the frame
    // before, whose packet is given again. The packets that are ready go to
    // `write` in order, each with its frame's pts and a duration of one
    // frame; when too many frames wait, this waits for the oldest. A failed
    // coding throws std::runtime_error.
    void add(AVFrame* drawn, int64_t pts, const writer& write);

    // Waits for every frame added and writes the rest of the packets.
    void finish(const writer& write);

private:
    struct job {
        bool repeat = false;       // the frame before again
        AVFrame* frame = nullptr;  // the picture to code
        int64_t pts = 0;
        AVPacket* packet = nullptr;
        bool taken = false, done = false;
        std::string error;
    };

    void run(AVCodecContext* coder);
    static void code(AVCodecContext* coder, job& j);
    // Writes the packets at the front that are ready; waits for the front
    // one while more than `keep` frames are pending.
    void write_front(const writer& write, size_t keep);

    std::vector<AVCodecContext*> coders_;
    std::vector<std::thread> workers_;
    std::mutex lock_;
    std::condition_variable work_, finished_;
    std::deque<job> pending_;  // in the frames' order
    std::vector<AVFrame*> spare_;
    AVPacket* last_ = nullptr;  // the packet of the last frame written
    bool stop_ = false;
    size_t depth_ = 0;          // the most frames waiting or being coded
    size_t coded_waiting_ = 0;  // of the pending ones, those that are not repeats
};
