// Texts at the edge of the Win32 layer. The program's own texts are UTF-8;
// what Windows shows or stores for people (log, console, event log, message
// boxes, registry text) is Windows-1252. Paths and command lines are passed
// through as the bytes they are (the configuration file's ANSI text).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

std::wstring FUtf8ParaLargo(std::string_view texto);
std::string FLargoParaUtf8(std::wstring_view texto);

// UTF-8 to Windows-1252; characters it lacks become '?'. Bytes that are not
// valid UTF-8 are kept as they are (text that is already ANSI).
std::string FUtf8ParaAnsi(std::string_view texto);

// The system's text for an error code, in UTF-8, without the final line break.
std::string FMensagemErroSistema(DWORD codigo);
