// A 64-bit FNV-1a sum of a file's bytes: the launcher's check that the
// installed variv.dat is still the one the package was built with. It finds
// damage (a short file, flipped bits, another module), not forgery.
#pragma once

#include <cstddef>
#include <cstdint>

struct file_sum {
    std::uint64_t size = 0;
    std::uint64_t fnv = 0xcbf29ce484222325ull;

    void add(const unsigned char* bytes, std::size_t count);
    bool operator==(const file_sum&) const = default;
};
