// Drives the console layer from a terminal: each command letter read from
// the program's arguments is one call, and its result is printed in hex.
//   g  getch()        k  kbhit()        d  delay(300)
//   c  the closing line in code page 437
#include <cstdio>
#include <cstring>

#include "console.h"
#include "host_process.h"

int main(int argc, char** argv)
{
    console_open();
    std::setbuf(stdout, nullptr);
    std::printf("ready\n");
    const char* script = argc > 1 ? argv[1] : "";
    for (const char* p = script; *p; ++p) {
        switch (*p) {
        case 'g': std::printf("g=%02x\n", getch()); break;
        case 'k': std::printf("k=%d\n", kbhit()); break;
        case 'd':
            delay(300);
            std::printf("d\n");
            break;
        case 'c': console_put_cp437("p\x84\x84siv\x84t\n"); break;
        case 's': std::printf("signal=%d\n", host_stop_signal()); break;
        default: break;
        }
    }
    return 0;
}
