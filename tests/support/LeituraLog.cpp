#include "tests/support/LeituraLog.h"

#include <gtest/gtest.h>
#include <regex>

#include "platform/Sistema.h"

std::string FArquivoLogDeHoje(const std::string& diretorio, const std::string& nome) {
  TDataHoraLocal hoje = FDataHoraLocal();
  char data[16];
  std::snprintf(data, sizeof data, "%04d%02d%02d", hoje.ano, hoje.mes, hoje.dia);
  return diretorio + "Log" + nome + data + ".txt";
}

std::vector<TEntradaLog> FLeEntradasLog(const std::string& conteudo) {
  static const std::regex entrada(
      R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) ([0-9A-F]{8}) (DEBUG |INFO  |ALERTA|ERRO  ) : \[(.{32}|[^ \]]{33,})\] (.*)$)");
  std::vector<TEntradaLog> entradas;
  size_t inicio = 0;
  while (inicio < conteudo.size()) {
    size_t fim = conteudo.find("\r\n", inicio);
    EXPECT_NE(fim, std::string::npos) << "line without CR LF at the end of the log";
    if (fim == std::string::npos) fim = conteudo.size();
    std::string linha = conteudo.substr(inicio, fim - inicio);
    inicio = fim + 2;
    std::smatch m;
    if (std::regex_match(linha, m, entrada)) {
      entradas.push_back({m[1], m[2], m[3], m[4], m[5]});
    } else if (entradas.empty()) {
      ADD_FAILURE() << "log does not start with an entry: " << linha;
    } else {
      entradas.back().mensagem += "\r\n" + linha;
    }
  }
  return entradas;
}

std::vector<std::string> FMensagensLog(const std::string& conteudo) {
  std::vector<std::string> mensagens;
  for (const TEntradaLog& e : FLeEntradasLog(conteudo)) mensagens.push_back(e.mensagem);
  return mensagens;
}
