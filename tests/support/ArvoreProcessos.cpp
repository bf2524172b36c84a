#include "tests/support/ArvoreProcessos.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The process name in /proc/<pid>/stat is in parentheses and may hold blanks
// and parentheses itself; the fields after the last ')' are plain.
bool FLeStat(const std::string& texto, TEstadoProcesso& estado) {
  size_t fim = texto.rfind(')');
  if (fim == std::string::npos) return false;
  std::istringstream campos(texto.substr(fim + 1));
  long pai = 0;
  if (!(campos >> estado.Estado >> pai)) return false;
  estado.Pai = static_cast<pid_t>(pai);
  return true;
}

}  // namespace

bool FEstadoProcesso(pid_t pid, TEstadoProcesso& estado) {
  std::ifstream arquivo("/proc/" + std::to_string(pid) + "/stat");
  std::string texto;
  // A stream operation, not a buffer iterator: a process that ends while it
  // is read makes the read fail instead of throwing.
  if (!std::getline(arquivo, texto)) return false;
  estado.Pid = pid;
  return FLeStat(texto, estado);
}

std::vector<TEstadoProcesso> FFilhosDe(pid_t pai) {
  std::vector<TEstadoProcesso> filhos;
  std::error_code erro;
  for (const auto& entrada : std::filesystem::directory_iterator("/proc", erro)) {
    const std::string nome = entrada.path().filename().string();
    if (nome.empty() || nome.find_first_not_of("0123456789") != std::string::npos) continue;
    TEstadoProcesso estado;
    // A process may end between the listing and the reading.
    if (FEstadoProcesso(static_cast<pid_t>(std::atol(nome.c_str())), estado) && estado.Pai == pai)
      filhos.push_back(estado);
  }
  return filhos;
}

std::vector<pid_t> FZumbisDe(pid_t pai) {
  std::vector<pid_t> zumbis;
  for (const TEstadoProcesso& filho : FFilhosDe(pai))
    if (filho.Estado == 'Z') zumbis.push_back(filho.Pid);
  return zumbis;
}

long FCampoStatus(pid_t pid, const std::string& campo) {
  std::ifstream arquivo("/proc/" + std::to_string(pid) + "/status");
  std::string linha;
  while (std::getline(arquivo, linha))
    if (linha.rfind(campo + ":", 0) == 0) return std::stol(linha.substr(campo.size() + 1));
  return -1;
}
