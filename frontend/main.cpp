#include "frontend/player.h"

int main() { return player_main(); }
