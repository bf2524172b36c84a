// Text in the code page of the files and consoles that people read here: the
// program's UTF-8 texts become Windows-1252 on Windows and stay UTF-8 on
// POSIX. Characters the code page lacks become '?'; bytes that are not valid
// UTF-8 (text already in the code page) are kept.
#pragma once

#include <string>
#include <string_view>

std::string FTextoSistema(std::string_view utf8);
