// Entry point of nurvak-slots; everything it does is in 5_app/slots.cpp.
#include <cstdio>
#include <exception>

#include "5_app/slots.h"

namespace {

constexpr int kExitInternalError = 70;

}  // namespace

int main(int argc, char** argv) {
    try {
        return RunSlots(argc - 1, argv + 1, stdout, stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "nurvak-slots: internal error: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "nurvak-slots: internal error: unexpected exception\n");
    }
    return kExitInternalError;
}
