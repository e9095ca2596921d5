// The platform side of the entry function: library search hardening, the
// crash filter, the console for "-silent" and "-help", and the text a person
// asks for with "-help". Windows: kernel32, the unhandled-exception filter,
// AttachConsole, MessageBoxW. POSIX: signal handlers on an alternate stack,
// a crash mark left for the next run, standard output.
#pragma once

#include <string>

namespace entry_platform {

// Windows: system folder only for later library loads, the current folder
// out of the search path, and the usual victims of planted libraries loaded
// from the system folder first. Nothing on POSIX.
void HardenDllSearch();

// Makes |report| run when the process crashes (an unhandled exception, a
// fatal signal); the system's own handling follows. Windows runs it in the
// crashing thread. POSIX can do nothing safe in a signal handler beyond
// writing a mark file: |report| then runs at the next start
// (ReportEarlierCrash).
using CrashReport = void (*)();
void InstallCrashFilter(CrashReport report);
// POSIX: when an earlier run left a crash mark, removes it and runs the
// report now (the tracker must be running). Windows: nothing.
void ReportEarlierCrash(CrashReport report);

// Windows: a GUI program has no console; for "-silent", "-help" and
// "--version" it attaches to the console of the program that started it
// (a command prompt), so its output appears there. Answers whether text
// written to the standard streams reaches a person. POSIX: true.
bool AttachParentConsole();

// Shows |text| to a person: on the console when there is one, otherwise
// (Windows started from the desktop) in a message box titled |title|.
void ShowText(const std::wstring& title, const std::wstring& text, bool have_console);

}  // namespace entry_platform
