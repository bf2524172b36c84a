// `Sentrova /CHECK`: Sentrova.ini read as a start reads it, with what it
// would supervise and every problem told, and nothing started.
#pragma once

#include <string>
#include <vector>

struct TVerificacaoConfiguracao {
  // The report, a line each: the file; each instance (ID, address:port,
  // PATH; never a credential); the status page; the alert command; the
  // daily restart; then every problem, "ALERTA: " (a name Sentrova does not
  // read, a missing file) or "ERRO: " (what fails a start); last, the count
  // of each.
  std::vector<std::string> Linhas;
  bool Erro = false;  // a start on this file would fail
};

TVerificacaoConfiguracao FVerificaConfiguracao(const std::string& arquivo);
