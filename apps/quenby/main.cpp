// The desktop program: the window over the conversion engine.
#include "qt/QuenbyWindow.h"

int main(int argc, char** argv) { return RunQuenbyWindow(argc, argv); }
