/*
 * Returns the UTF-8 text unchanged, as a string of its own.
 */
#include "platform/TextoSistema.h"

std::string FTextoSistema(std::string_view utf8) { return std::string(utf8); }
