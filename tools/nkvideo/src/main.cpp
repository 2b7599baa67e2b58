/*
 * Program entry: returns nkvideo_main's result as the exit status.
 */
#include "nkvideo.h"

int main(int argc, char** argv) { return nkvideo::nkvideo_main(argc, argv); }
