/*
 * Reads log text back by fixed column positions, so that tests can check single fields.
 * FLeEntradasLog cuts the text at CR LF and gives each line to FLeEntrada; a line that is refused
 * there is added to the message of the entry before it. FMensagensLog builds on that result, while
 * FLinhasPartidas scans the raw text by itself, because a damaged line could otherwise vanish into
 * a message. Bad log text is reported as a gtest failure and not thrown, and parsing goes on.
 */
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

namespace {
// Whether `texto` has the shape of `modelo`, where 'd' stands for a digit and
// 'h' for an upper-case hexadecimal digit.
bool FTemForma(const std::string& texto, const std::string& modelo) {
  if (texto.size() != modelo.size()) return false;
  for (size_t i = 0; i < modelo.size(); ++i) {
    char c = texto[i];
    bool ok = modelo[i] == 'd'   ? (c >= '0' && c <= '9')
              : modelo[i] == 'h' ? ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))
                                 : c == modelo[i];
    if (!ok) return false;
  }
  return true;
}

// "yyyy-mm-dd hh:nn:ss TTTTTTTT LEVEL  : [source] message", the source filled
// to 32 characters or longer and then without blanks.
bool FLeEntrada(const std::string& linha, TEntradaLog& entrada) {
  // The fixed part is 73 characters: time and thread with their blanks in columns 0-28, level in
  // 29-34, " : [" in 35-38, source in 39-70, "] " in 71-72. Testing the length first keeps the
  // offsets below in range; an entry of exactly 73 has an empty message.
  if (linha.size() < 73 || !FTemForma(linha.substr(0, 29), "dddd-dd-dd dd:dd:dd hhhhhhhh ")) return false;
  std::string nivel = linha.substr(29, 6);
  if (nivel != "DEBUG " && nivel != "INFO  " && nivel != "ALERTA" && nivel != "ERRO  ") return false;
  if (linha.compare(35, 4, " : [") != 0) return false;
  // A source of up to 32 characters closes at column 71, and that is tried first. Otherwise it is
  // longer, so the search starts at 72, which gives a source of at least 33.
  size_t fim = linha.compare(71, 2, "] ") == 0 ? 71 : linha.find("] ", 72);
  if (fim == std::string::npos) return false;
  std::string origem = linha.substr(39, fim - 39);
  // The search may have found a "] " that belongs to the message; a blank or bracket inside a long
  // source shows that.
  if (origem.size() > 32 && origem.find_first_of(" ]") != std::string::npos) return false;
  // Level and source keep their filling blanks, so a test compares with "INFO  " and not "INFO".
  entrada = {linha.substr(0, 19), linha.substr(20, 8), nivel, origem, linha.substr(fim + 2)};
  return true;
}
}  // namespace

std::vector<TEntradaLog> FLeEntradasLog(const std::string& conteudo) {
  std::vector<TEntradaLog> entradas;
  size_t inicio = 0;
  while (inicio < conteudo.size()) {
    size_t fim = conteudo.find("\r\n", inicio);
    EXPECT_NE(fim, std::string::npos) << "line without CR LF at the end of the log";
    if (fim == std::string::npos) fim = conteudo.size();
    std::string linha = conteudo.substr(inicio, fim - inicio);
    inicio = fim + 2;
    TEntradaLog entrada;
    if (FLeEntrada(linha, entrada)) {
      entradas.push_back(std::move(entrada));
    } else if (entradas.empty()) {
      ADD_FAILURE() << "log does not start with an entry: " << linha;
    } else {
      // Puts back the line break that the split removed, so a message of several lines keeps its
      // text.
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

std::vector<std::string> FLinhasPartidas(const std::string& conteudo) {
  static const std::regex inicioEntrada("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [0-9A-F]{8} ");
  std::vector<std::string> partidas;
  size_t inicio = 0;
  while (inicio < conteudo.size()) {
    size_t fim = conteudo.find("\r\n", inicio);
    bool semFim = fim == std::string::npos;
    std::string linha = conteudo.substr(inicio, semFim ? std::string::npos : fim - inicio);
    std::smatch achado;
    // Starts at the second character, so the stamp that rightly opens an entry is not counted.
    bool colada = linha.size() > 1 && std::regex_search(linha.cbegin() + 1, linha.cend(), achado, inicioEntrada);
    if (semFim || colada) partidas.push_back(linha);
    inicio = semFim ? conteudo.size() : fim + 2;
  }
  return partidas;
}
