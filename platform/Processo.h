// Starting other programs: the Firebird servers, the stop tool and the
// system's own helpers.
//
// A command line is one text, split into the program and its arguments by
// the rules of the Windows command line: blanks (space, tab) separate, double
// quotes group blanks into one argument and are dropped, and an argument that
// would be empty (a lone "" where an argument would begin) is skipped like a
// blank. Backslashes are ordinary characters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The command line split into the program name and its arguments.
std::vector<std::string> FDivideLinhaComando(std::string_view linhaComando);

// Starts the command line's program in `diretorio` (the caller's working
// directory when empty), with the caller's environment, the standard streams
// on the null device and no other descriptor of the caller.
//
// A program name with a directory separator is used as given (a relative one
// is relative to the caller's working directory, not the child's); a bare
// name is looked up through PATH.
//
// With `espera`, waits without limit for the program to end and returns true
// exactly when it exited with code 0. Without, returns false at once and the
// program is reaped when it ends, never left behind as a zombie. A program
// that cannot be started gives false; nothing is logged or raised.
bool FIniciaProcesso(const std::string& linhaComando, const std::string& diretorio, bool espera);

// Full path of the first executable file named `programa` in the directories
// of PATH (empty entries skipped), or empty when there is none. A name with a
// directory separator is not looked up and gives empty.
std::string FLocalizaNoPath(const std::string& programa);
