/*
 * Codes frames on several threads, one per coder, and hands the packets to a writer in the order
 * the frames were added. The caller's thread queues jobs and writes finished ones from the front
 * of the queue; the workers pick up jobs that need coding and mark them done. One mutex guards the
 * queue, the spare frames and the counters, while the coding and writing themselves run outside
 * it.
 */
#include "frame_coders.h"

#include <stdexcept>

frame_coders::frame_coders(const std::function<AVCodecContext*()>& open, int count)
{
    try {
        for (int i = 0; i < std::max(count, 1); ++i)
            coders_.push_back(open());
        last_ = av_packet_alloc();
        if (!last_)
            throw std::runtime_error("out of memory for a packet");
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the coders opened so far
        // are freed here.
        for (AVCodecContext*& c : coders_)
            avcodec_free_context(&c);
        throw;
    }
    // Two frames a coder keep every coder busy while the oldest is written.
    depth_ = 2 * coders_.size();
    for (AVCodecContext* c : coders_)
        workers_.emplace_back([this, c] { run(c); });
}

frame_coders::~frame_coders()
{
    {
        // Set under the lock, so that a worker about to sleep cannot miss the wake-up.
        std::lock_guard<std::mutex> l(lock_);
        stop_ = true;
    }
    work_.notify_all();
    // Joined before anything is freed, as a worker may still be coding a pending frame. Jobs not
    // yet written are dropped, so finish must come first.
    for (std::thread& t : workers_)
        t.join();
    for (job& j : pending_) {
        av_frame_free(&j.frame);
        av_packet_free(&j.packet);
    }
    for (AVFrame*& f : spare_)
        av_frame_free(&f);
    for (AVCodecContext*& c : coders_)
        avcodec_free_context(&c);
    av_packet_free(&last_);
}

AVFrame* frame_coders::take_frame(const std::function<AVFrame*()>& make)
{
    AVFrame* f = nullptr;
    {
        std::lock_guard<std::mutex> l(lock_);
        if (!spare_.empty()) {
            f = spare_.back();
            spare_.pop_back();
        }
    }
    if (!f)
        return make();
    // A coder may still hold a reference to its buffer: then it gets a copy.
    if (av_frame_make_writable(f) < 0) {
        av_frame_free(&f);
        throw std::runtime_error("out of memory for a frame");
    }
    return f;
}

// Takes over `drawn`; nullptr asks for the previous packet again, so a coded frame must have come
// before. Appending to the deque leaves references to its other jobs valid, which the workers rely
// on.
void frame_coders::add(AVFrame* drawn, int64_t pts, const writer& write)
{
    {
        std::lock_guard<std::mutex> l(lock_);
        job& j = pending_.emplace_back();
        j.repeat = drawn == nullptr;
        j.frame = drawn;
        j.pts = pts;
        coded_waiting_ += !j.repeat;
    }
    if (drawn)
        work_.notify_one();
    write_front(write, depth_);
}

void frame_coders::finish(const writer& write) { write_front(write, 0); }

// Writes whatever is ready at the front, and waits for an unfinished front only while more than
// `keep` coded frames are queued. With four coders the depth is 8, so the ninth waiting frame
// blocks the caller; a `keep` of 0 drains the queue.
void frame_coders::write_front(const writer& write, size_t keep)
{
    for (;;) {
        AVPacket* p = nullptr;
        {
            std::unique_lock<std::mutex> l(lock_);
            if (pending_.empty())
                return;
            job& front = pending_.front();
            if (!front.repeat) {
                // A coded frame: ready once its coder is done with it.
                if (!front.done) {
                    // Repeats cost nothing to keep: only coded frames count.
                    if (coded_waiting_ <= keep)
                        return;
                    finished_.wait(l, [&] { return front.done; });
                }
                --coded_waiting_;
                if (!front.error.empty())
                    throw std::runtime_error(front.error);
                // A second reference to the packet's data is kept for any repeats that follow.
                av_packet_unref(last_);
                if (av_packet_ref(last_, front.packet) < 0)
                    throw std::runtime_error("out of memory for a packet");
                p = front.packet;
                front.packet = nullptr;
                if (front.frame)
                    spare_.push_back(front.frame);
            } else {
                // A repeat: the packet before, again.
                p = av_packet_alloc();
                if (!p || av_packet_ref(p, last_) < 0) {
                    av_packet_free(&p);
                    throw std::runtime_error("out of memory for a packet");
                }
            }
            // The times come from the job, as a repeat carries the earlier packet's. Decoding
            // order equals showing order here, so both stamps agree.
            p->pts = p->dts = front.pts;
            p->duration = 1;
            pending_.pop_front();
        }
        // Written without the lock, so the workers can go on meanwhile.
        try {
            write(p);
        } catch (...) {
            av_packet_free(&p);
            throw;
        }
        av_packet_free(&p);
    }
}

void frame_coders::run(AVCodecContext* coder)
{
    for (;;) {
        job* j = nullptr;
        {
            std::unique_lock<std::mutex> l(lock_);
            // Searches from the front, so the oldest untaken frame is coded first.
            work_.wait(l, [&] {
                if (stop_)
                    return true;
                for (job& k : pending_)
                    if (!k.repeat && !k.taken) {
                        j = &k;
                        return true;
                    }
                return false;
            });
            if (stop_)
                return;
            j->taken = true;
        }
        // Jobs stay where they are in the deque until written, and only
        // this worker touches this one until it is marked done.
        code(coder, *j);
        {
            // Marking it done under the lock also makes the packet or error text visible to the
            // writing thread.
            std::lock_guard<std::mutex> l(lock_);
            j->done = true;
        }
        finished_.notify_all();
    }
}

// Expects one packet out for each frame in. Failures are kept as text in the job, for write_front
// to throw on the caller's thread when that frame's turn comes.
void frame_coders::code(AVCodecContext* coder, job& j)
{
    j.packet = av_packet_alloc();
    if (!j.packet) {
        j.error = "out of memory for a packet";
        return;
    }
    int r = avcodec_send_frame(coder, j.frame);
    if (r >= 0)
        r = avcodec_receive_packet(coder, j.packet);
    if (r == AVERROR(EAGAIN))
        j.error = "the lossless coder held a frame back";
    else if (r < 0) {
        char buf[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(r, buf, sizeof buf);
        j.error = std::string("a frame could not be encoded (") + buf + ")";
    }
    if (!j.error.empty())
        av_packet_free(&j.packet);
}
