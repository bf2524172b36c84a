/*
 * Serves the portable text interface on Windows by converting to Windows-1252.
 */
#include "platform/TextoSistema.h"

#include "platform/win32/TextoWin32.h"

std::string FTextoSistema(std::string_view utf8) { return FUtf8ParaAnsi(utf8); }
