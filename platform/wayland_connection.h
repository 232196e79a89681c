// The show's own connection to a Wayland compositor, as the platform's
// Wayland files share it: the look at what the compositor offers, and the
// requests and reads that the look and the compositor's watch both make.
#pragma once

#include <wayland-client.h>

#include <cstdint>
#include <string>

// Far longer than any compositor takes to answer, on the real clock: for
// the look before the show.
constexpr int64_t wayland_answer_limit_ns = 3'000'000'000;
constexpr int wayland_poll_ms = 100;

// Connects to WAYLAND_DISPLAY and asks what it offers. The connection when
// the show's window can live there (desktop windows, a seat for its
// keyboard); otherwise nullptr, the reason in *why, and in *connected whether
// a compositor took the connection at all.
wl_display* wayland_connect_usable(std::string* why, bool* connected);

// A request whose answer sets *answered once the compositor has dealt with
// everything sent before it.
void wayland_ask(wl_display* d, bool* answered);

// Reads and handles what the compositor sent, waiting at most `wait_ms` for
// it. False once the connection is broken.
bool wayland_pump(wl_display* d, int wait_ms);

// The same in two steps, around a wait of the caller's own on the
// connection's descriptor: what is queued handled and what is to send sent;
// then what came read (`readable`) or the read given up. False once the
// connection is broken.
bool wayland_prepare_read(wl_display* d);
bool wayland_finish_read(wl_display* d, bool readable);
