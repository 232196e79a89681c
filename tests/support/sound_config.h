// Answers the show's sound configuration screen from a test, by keys, as a
// person at the terminal would.
#pragma once

#include "harness.h"

namespace harness {

// Waits for the configuration screen, picks the sound card listed under the
// given name ("No Sound", ...) and accepts. False when the screen did not come
// or the card is not on its list. `accepted`, when given, is set to the moment
// the key that accepts was sent.
bool answer_config(pty_process& p, const std::string& card = "No Sound", ms timeout = 10s,
                   std::chrono::steady_clock::time_point* accepted = nullptr);

}  // namespace harness
