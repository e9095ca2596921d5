/*
 * Hands POSIX start-up to InstallerMain and exits with its result.
 */
#include "app/installer_main.h"

int main() { return InstallerMain(); }
