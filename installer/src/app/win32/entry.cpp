// The Windows program is a GUI program: no console window opens when a
// person starts it. "-silent" and "-help" attach to the console they were
// started from.
#include <windows.h>

#include "app/installer_main.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return InstallerMain(); }
