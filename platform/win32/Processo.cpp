#include "platform/Processo.h"

#include <windows.h>

#include <cstdlib>

namespace {

bool FTemSeparador(const std::string& nome) { return nome.find_first_of("\\/:") != std::string::npos; }

bool FArquivoExiste(const std::string& caminho) {
  DWORD atributos = GetFileAttributesA(caminho.c_str());
  return atributos != INVALID_FILE_ATTRIBUTES && (atributos & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FTerminouComSucesso(HANDLE processo) {
  if (WaitForSingleObject(processo, INFINITE) != WAIT_OBJECT_0) return false;
  DWORD codigo = 1;
  return GetExitCodeProcess(processo, &codigo) && codigo == 0;
}
}  // namespace

// The command line goes to the system whole: its first token names the
// program, and the system appends .exe to a name without an extension.
bool FIniciaProcesso(const std::string& linhaComando, const std::string& diretorio, bool espera) {
  if (FDivideLinhaComando(linhaComando).empty()) return false;
  std::string linha = linhaComando;  // CreateProcessA may write into it
  STARTUPINFOA inicio{};
  inicio.cb = sizeof inicio;
  inicio.dwFlags = STARTF_USESHOWWINDOW;
  inicio.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION processo{};
  if (!CreateProcessA(nullptr, linha.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      diretorio.empty() ? nullptr : diretorio.c_str(), &inicio, &processo))
    return false;
  bool sucesso = espera && FTerminouComSucesso(processo.hProcess);
  CloseHandle(processo.hThread);
  CloseHandle(processo.hProcess);
  return sucesso;
}

std::string FLocalizaNoPath(const std::string& programa) {
  if (programa.empty() || FTemSeparador(programa)) return std::string();
  const char* variavel = std::getenv("PATH");
  std::string caminhos = variavel ? variavel : "";
  bool temExtensao = programa.find('.') != std::string::npos;
  size_t inicio = 0;
  while (inicio <= caminhos.size()) {
    size_t fim = caminhos.find(';', inicio);
    if (fim == std::string::npos) fim = caminhos.size();
    std::string diretorio = caminhos.substr(inicio, fim - inicio);
    inicio = fim + 1;
    if (diretorio.empty()) continue;
    if (diretorio.back() != '\\' && diretorio.back() != '/') diretorio += '\\';
    if (FArquivoExiste(diretorio + programa)) return diretorio + programa;
    if (!temExtensao && FArquivoExiste(diretorio + programa + ".exe")) return diretorio + programa + ".exe";
  }
  return std::string();
}
