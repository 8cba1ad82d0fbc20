// The Windows player's process entry: no C runtime start-up runs before it,
// and its result goes straight to ExitProcess. The build makes it the entry
// point of a program linked without the C and C++ runtimes.
#include <windows.h>

#include "frontend/player.h"

extern "C" void xmring_entry() { ExitProcess(UINT(player_main())); }
