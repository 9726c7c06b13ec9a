#include "viewer/program.h"

int ViewerMain(int, char**) { return 0; }
