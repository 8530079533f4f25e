// A library that the probe loads from its own folder, as the updater loads
// its UI library: a file the program runs with.
#include <windows.h>

extern "C" __declspec(dllexport) int SelfDeleteCompanion() { return 1; }
