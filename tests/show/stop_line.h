// What a stopped show wrote on standard error: one line that begins "--[ "
// and says what went wrong, or nothing at all for an end that has no line.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace harness {

// `text` empty: the standard error must be empty.
inline void expect_stop_line(const std::string& err, const std::string& text)
{
    if (text.empty()) {
        EXPECT_EQ(err, "");
        return;
    }
    EXPECT_EQ(err.rfind("--[ ", 0), 0u) << err;
    EXPECT_NE(err.find(text), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line: " << err;
}

}  // namespace harness
