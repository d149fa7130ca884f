#pragma once

// Reads the command line and runs the chosen mode; the process's exit status.
int app_main(int argc, char** argv);
