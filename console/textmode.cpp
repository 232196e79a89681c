// Text mode and console text, as the host's terminal gives them.
#include "console.h"

void textmode(int) { host_text_mode(); }

void console_put_cp437(const char* text) { host_put_cp437(text); }
