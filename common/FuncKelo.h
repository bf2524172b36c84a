// Small helpers shared by the programs: where the application lies, and the
// encoding of the credentials kept in Sentrova.ini.
#pragma once

#include <string>

// Directory of the running executable, with a trailing separator.
std::string FCaminhoAplicacao();
// File name of the running executable without its extension.
std::string FNomeAplicacao();

// The parts of a full path, as the two functions above use them.
std::string FDiretorioDoCaminho(const std::string& caminho);
std::string FNomeSemExtensao(const std::string& caminho);
