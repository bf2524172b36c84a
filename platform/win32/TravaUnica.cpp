#include "platform/TravaUnica.h"

#include <windows.h>

#include <algorithm>
#include <cctype>

#include "platform/win32/TextoWin32.h"

TTravaUnica::TResultado TTravaUnica::FAdquire(const std::string& nome, std::unique_ptr<TTravaUnica>& trava,
                                              std::string& erro) {
  // The global namespace, so that a copy started by hand in a user's session
  // meets the service's copy in session 0. The mutex exists as long as a
  // handle to it is open: its existence is the lock. The handle is not
  // inheritable, so no started process keeps it.
  std::string objeto = "Global\\SentrovaTrava-" + FResumoTexto(nome);
  HANDLE mutex = CreateMutexA(nullptr, FALSE, objeto.c_str());
  DWORD codigo = GetLastError();
  if (mutex == nullptr) {
    // A mutex of another user that this one may not open is held all the same.
    if (codigo == ERROR_ACCESS_DENIED) return TResultado::Ocupada;
    erro = objeto + ": " + FMensagemErroSistema(codigo);
    return TResultado::Falhou;
  }
  if (codigo == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return TResultado::Ocupada;
  }
  trava.reset(new TTravaUnica(nome, reinterpret_cast<intptr_t>(mutex)));
  return TResultado::Adquirida;
}

TTravaUnica::~TTravaUnica() { CloseHandle(reinterpret_cast<HANDLE>(recurso_)); }

std::string FChaveDiretorio(const std::string& diretorio) {
  char completo[MAX_PATH * 2];
  DWORD n = GetFullPathNameA(diretorio.c_str(), sizeof completo, completo, nullptr);
  std::string chave = n > 0 && n < sizeof completo ? std::string(completo, n) : diretorio;
  std::replace(chave.begin(), chave.end(), '/', '\\');
  std::transform(chave.begin(), chave.end(), chave.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (chave.empty() || chave.back() != '\\') chave += '\\';
  return chave;
}
