// Reading a log file back in tests: its entries split into their fields.
#pragma once

#include <string>
#include <vector>

struct TEntradaLog {
  std::string hora, thread, nivel, origem, mensagem;
};

// The log file of the program `nome` in `diretorio` for today (Log<nome><yyyymmdd>.txt).
std::string FArquivoLogDeHoje(const std::string& diretorio, const std::string& nome);

// Splits a log into entries. A line that does not have the entry layout
// (a stack frame, an empty line, a message's own line break) belongs to the
// entry before it. Fails the calling test when the first line is no entry.
std::vector<TEntradaLog> FLeEntradasLog(const std::string& conteudo);

// The messages of the entries, in order.
std::vector<std::string> FMensagensLog(const std::string& conteudo);

// Lines of a log that are not whole: one that does not end in CR LF (the
// last), or one in which an entry's time and thread stand after its start
// (a line glued onto part of an earlier one). Empty when every line is whole.
std::vector<std::string> FLinhasPartidas(const std::string& conteudo);
