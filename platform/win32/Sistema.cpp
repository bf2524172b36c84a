#include "platform/Sistema.h"

#include <windows.h>

#include "platform/win32/TextoWin32.h"

uint32_t FIdThread() { return static_cast<uint32_t>(GetCurrentThreadId()); }

long long FIdProcesso() { return static_cast<long long>(GetCurrentProcessId()); }

TDataHoraLocal FDataHoraLocal() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

namespace {
// Cuts the file back to `tamanho` bytes through a handle of its own (the
// appending handle may not move the end of the file).
void PCortaArquivo(const std::string& caminho, LARGE_INTEGER tamanho) {
  HANDLE h = CreateFileA(caminho.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  if (SetFilePointerEx(h, tamanho, nullptr, FILE_BEGIN)) SetEndOfFile(h);
  CloseHandle(h);
}
}  // namespace

int FAcrescentaArquivo(const std::string& caminho, std::string_view texto) {
  // FILE_APPEND_DATA alone: every write lands at the end of the file, also
  // when another process appends to it at the same time.
  HANDLE arquivo = CreateFileA(caminho.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (arquivo == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  // Where the text begins: a write cut short (a full disk) is taken back to
  // here, so the file never ends in part of the text.
  LARGE_INTEGER antes{};
  int erro = GetFileSizeEx(arquivo, &antes) ? 0 : static_cast<int>(GetLastError());
  const char* p = texto.data();
  size_t resta = erro == 0 ? texto.size() : 0;
  while (resta > 0) {
    DWORD escritos = 0;
    DWORD parte = resta > 0x40000000 ? 0x40000000 : static_cast<DWORD>(resta);
    if (!WriteFile(arquivo, p, parte, &escritos, nullptr)) {
      erro = static_cast<int>(GetLastError());
      p += escritos;
      break;
    }
    p += escritos;
    resta -= escritos;
  }
  if (!CloseHandle(arquivo) && erro == 0) erro = static_cast<int>(GetLastError());
  if (erro != 0 && p != texto.data()) PCortaArquivo(caminho, antes);
  return erro;
}

void PRegistraErroSistema(const std::string& origem, const std::string& mensagem) {
  std::string texto = FUtf8ParaAnsi(mensagem);
  if (HANDLE fonte = RegisterEventSourceA(nullptr, origem.c_str())) {
    const char* textos[] = {texto.c_str()};
    ReportEventA(fonte, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, textos, nullptr);
    DeregisterEventSource(fonte);
  }
  // And standard error, when the process has one (a service has none).
  HANDLE erro = GetStdHandle(STD_ERROR_HANDLE);
  if (erro == nullptr || erro == INVALID_HANDLE_VALUE) return;
  std::string linha = FUtf8ParaAnsi(origem) + ": " + texto + "\r\n";
  DWORD escritos = 0;
  WriteFile(erro, linha.data(), static_cast<DWORD>(linha.size()), &escritos, nullptr);
}
