// The installer from start to exit; the platform's entry function (main on
// Linux, wWinMain on Windows) calls it and returns what it answers.
#pragma once

int InstallerMain();
