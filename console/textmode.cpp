// Text mode and console text. A terminal has no video modes; mode 3 means
// what it meant on screen: grey on black, cleared, cursor top left.
#include <iconv.h>
#include <langinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "console.h"

void textmode(int)
{
    if (isatty(STDOUT_FILENO))
        std::fputs("\033[0m\033[2J\033[H", stdout);
    std::fflush(stdout);
}

void console_put_cp437(const char* text)
{
    std::string out;
    iconv_t cd = iconv_open((std::string(nl_langinfo(CODESET)) + "//TRANSLIT").c_str(), "CP437");
    if (cd != iconv_t(-1)) {
        size_t in_left = std::strlen(text);
        out.resize(in_left * 4 + 16);
        char* in = const_cast<char*>(text);
        char* o = out.data();
        size_t out_left = out.size();
        while (in_left > 0) {
            if (iconv(cd, &in, &in_left, &o, &out_left) == size_t(-1)) {
                // A character this console cannot show at all.
                *o++ = '?';
                --out_left;
                ++in;
                --in_left;
            }
        }
        out.resize(out.size() - out_left);
        iconv_close(cd);
    } else {
        out = text;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}
