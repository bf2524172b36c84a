#include "platform/LeituraArquivo.h"

#include <windows.h>

#include "platform/win32/TextoWin32.h"

namespace {
TLeituraArquivo FFalha(DWORD codigo) {
  TLeituraArquivo r;
  if (codigo == ERROR_FILE_NOT_FOUND || codigo == ERROR_PATH_NOT_FOUND) {
    r.Estado = TLeituraArquivo::leAusente;
  } else {
    r.Estado = TLeituraArquivo::leErro;
    r.Erro = FMensagemErroSistema(codigo);
  }
  return r;
}

// Appends the whole content of an open file; 0 or the error code.
DWORD FLeArquivo(HANDLE arquivo, std::string& destino) {
  char bloco[65536];
  for (;;) {
    DWORD lidos = 0;
    if (!ReadFile(arquivo, bloco, sizeof bloco, &lidos, nullptr)) return GetLastError();
    if (lidos == 0) return 0;
    destino.append(bloco, lidos);
  }
}
}  // namespace

TLeituraArquivo FLeArquivoInteiro(const std::string& caminho) {
  // Opening a directory without FILE_FLAG_BACKUP_SEMANTICS fails (access
  // denied), which makes it an error as the contract wants.
  HANDLE arquivo = CreateFileA(caminho.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (arquivo == INVALID_HANDLE_VALUE) return FFalha(GetLastError());
  TLeituraArquivo r;
  DWORD codigo = FLeArquivo(arquivo, r.Conteudo);
  CloseHandle(arquivo);
  if (codigo != 0) {
    r.Conteudo.clear();
    r.Estado = TLeituraArquivo::leErro;
    r.Erro = FMensagemErroSistema(codigo);
    return r;
  }
  r.Estado = TLeituraArquivo::leLido;
  return r;
}
