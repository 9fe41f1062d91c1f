#include "platform/terminal.h"

#include <cstdio>

// Placeholder until the terminal backend lands.
ConsoleBackend* StartTerminal() {
    std::fprintf(stderr, "nurvak: no terminal backend yet\n");
    return nullptr;
}
void RestoreTerminal() {}
