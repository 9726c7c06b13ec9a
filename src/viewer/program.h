#pragma once

// The viewer's program entry: the command line in, the exit status out.
int ViewerMain(int argc, char** argv);
