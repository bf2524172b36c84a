/*
 * Replaces a file's content by filling a sibling temporary file and renaming it over the target,
 * so a failed write leaves the old content untouched; returns an empty string on success, else the
 * error text.
 */
#include "platform/GravacaoArquivo.h"

#include <windows.h>

#include "platform/win32/TextoWin32.h"

std::string FSubstituiArquivo(const std::string& caminho, std::string_view texto) {
  const std::string temporario = caminho + ".tmp";
  HANDLE arquivo = CreateFileA(temporario.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
  if (arquivo == INVALID_HANDLE_VALUE) return temporario + ": " + FMensagemErroSistema(GetLastError());
  DWORD erro = 0;
  DWORD escrito = 0;
  if (!texto.empty() && (!WriteFile(arquivo, texto.data(), static_cast<DWORD>(texto.size()), &escrito, nullptr) ||
                         escrito != texto.size()))
    erro = GetLastError() != 0 ? GetLastError() : ERROR_WRITE_FAULT;
  if (erro == 0 && !FlushFileBuffers(arquivo)) erro = GetLastError();
  // Opened with no sharing, the handle would block the rename while open.
  CloseHandle(arquivo);
  if (erro == 0 &&
      !MoveFileExA(temporario.c_str(), caminho.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    erro = GetLastError();
  if (erro == 0) return std::string();
  // The cause is already in erro, so this call may change the last error.
  DeleteFileA(temporario.c_str());
  return caminho + ": " + FMensagemErroSistema(erro);
}
