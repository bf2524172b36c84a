// The status page's HTML, built from a copy of the supervised instances.
//
// Pure functions. The page is Windows-1252 text: the fixed texts are written
// in that character set ("º" and "õ" are one byte each), values of the
// instances are copied byte for byte, except that '&', '<', '>' and '"' are
// written as character references so that no configured value or database
// file name can add markup to the page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One instance as the page shows it. The status page fills these from the
// supervisor's records while it holds the supervisor's lock.
struct TLinhaStatus {
  std::string ID;
  std::string URL;
  std::string Porta;
  bool Ativo = false;
  std::string VersaoServidor;
  int32_t NumConexoes = 0;
  int32_t NumBancos = 0;
  std::vector<std::string> Bancos;  // database file names, in reported order
};

// The page's lines, without line ends: the summary table with one row per
// instance, then one table per instance with its server version and its
// database names, then "</body></html>".
std::vector<std::string> FLinhasPaginaStatus(const std::vector<TLinhaStatus>& instancias);

// The lines concatenated, each followed by CR LF (the last one too).
std::string FJuntaLinhas(const std::vector<std::string>& linhas);

// The whole page body: FJuntaLinhas(FLinhasPaginaStatus(instancias)).
std::string FCorpoPaginaStatus(const std::vector<TLinhaStatus>& instancias);

// The body that replaces the page when building it failed: the error's class
// name in an H1 and its message in an H2, without a line end. Both texts are
// UTF-8 (the system's own text); they are converted to Windows-1252 and
// escaped like the values above.
std::string FPaginaErro(const std::string& classe, const std::string& mensagem);

// '&', '<', '>' and '"' as character references; other bytes unchanged.
std::string FEscapaHTML(std::string_view texto);

// UTF-8 to Windows-1252. A character without a Windows-1252 byte becomes
// '?'; bytes that are not valid UTF-8 are copied unchanged.
std::string FUtf8ParaWindows1252(std::string_view texto);
