// The desktop program as one call, so that its main needs no toolkit header.
// Runs the window until it is closed; gives the exit code.
#pragma once

int RunQuenbyWindow(int argc, char** argv);
