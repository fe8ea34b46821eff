// Linked into every test program: tests never open a real window or sound
// device, whoever starts them (a caller's own choice is kept).
#include <cstdlib>

namespace {

struct HeadlessDrivers {
    HeadlessDrivers() {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
    }
} g_headlessDrivers;

} // namespace
