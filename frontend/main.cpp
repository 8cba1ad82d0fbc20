// Without arguments the player plays its built-in song for ever; with
// arguments (Linux) it plays a module file.
#include "frontend/player.h"

#ifndef _WIN32
#include "frontend/file_player.h"

int main(int argc, char** argv) {
    if (argc > 1) return file_player_main(argc, argv);
    return player_main();
}
#else
int main() { return player_main(); }
#endif
