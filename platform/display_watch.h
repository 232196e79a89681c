// The display's watch as the X display's and the Wayland compositor's files
// share it: when to ask the server for an answer, how long to wait for it,
// and the sleep in between, which lasts until something happens (the
// server's connection readable, a stop signal, a key, the shutdown) rather
// than a timer's round.
#pragma once

// One connection to a display server, as the watch drives it.
struct watched_display {
    const char* gone;    // the show's line when the connection breaks
    const char* frozen;  // and when the server stops answering
    int fd = -1;         // the connection's descriptor
    // Sends a request that the server answers once it has dealt with
    // everything sent before it.
    virtual void ask() = 0;
    // Whether the answer to the last ask() has come.
    virtual bool answered() = 0;
    // Before the sleep: false once the connection is broken.
    virtual bool before_wait() { return true; }
    // After it: reads what came (when the descriptor is readable) or gives the
    // read up. False once the connection is broken.
    virtual bool after_wait(bool readable) = 0;
    // Ends the process with the show's line.
    [[noreturn]] virtual void lose(const char* reason) = 0;

protected:
    watched_display(const char* gone_line, const char* frozen_line) : gone(gone_line), frozen(frozen_line) {}
    ~watched_display() = default;
};

// The watch's loop, on its own thread, until display_watch_closed: the
// display lost when its connection breaks, or when it leaves a request
// unanswered for 3 s while the show is asked to stop (a key waiting, a stop
// signal, the shutdown under way).
void display_watch_run(watched_display& d);

// Around the graphics library's shutdown: from closing on, a display that does
// not answer is lost; once closed, the watch ends.
void display_watch_closing();
void display_watch_closed();
