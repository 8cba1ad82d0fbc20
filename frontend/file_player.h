// The player program with arguments: plays a module file once (or looped)
// with its position on screen. Called by main when arguments are given.
#pragma once

int file_player_main(int argc, char** argv);
