/*
 * Converts texts between UTF-8, UTF-16 and Windows-1252, and words system error codes. UTF-16 is
 * the hub: UTF-8 is widened first and then narrowed to the ANSI page. Each conversion calls the
 * API twice, once without a buffer to measure and once to fill a string of exactly that size.
 */
#include "platform/win32/TextoWin32.h"

namespace {
// Fixed rather than CP_ACP, so the result does not depend on the machine's configured code page.
constexpr UINT kPaginaAnsi = 1252;

bool FUtf8Valido(std::string_view texto) {
  // The API returns 0 both for failure and for a zero length, so empty text is settled first.
  if (texto.empty()) return true;
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, texto.data(), static_cast<int>(texto.size()),
                             nullptr, 0) > 0;
}
}  // namespace

std::wstring FUtf8ParaLargo(std::string_view texto) {
  if (texto.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0);
  std::wstring largo(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), largo.data(), n);
  return largo;
}

std::string FLargoParaUtf8(std::wstring_view texto) {
  if (texto.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), utf8.data(), n, nullptr,
                      nullptr);
  return utf8;
}

std::string FUtf8ParaAnsi(std::string_view texto) {
  bool soAscii = true;
  for (char c : texto)
    if (static_cast<unsigned char>(c) >= 0x80) soAscii = false;
  // The byte E9 followed by ASCII is malformed UTF-8 and stays as it is, while the valid pair C3
  // A9 becomes E9.
  if (soAscii || !FUtf8Valido(texto)) return std::string(texto);
  std::wstring largo = FUtf8ParaLargo(texto);
  int n = WideCharToMultiByte(kPaginaAnsi, 0, largo.data(), static_cast<int>(largo.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string ansi(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(kPaginaAnsi, 0, largo.data(), static_cast<int>(largo.size()), ansi.data(), n,
                      nullptr, nullptr);
  return ansi;
}

std::string FMensagemErroSistema(DWORD codigo) {
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the call store a buffer of its own here, which LocalFree
  // must release once the text is copied.
  wchar_t* texto = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, codigo, 0, reinterpret_cast<wchar_t*>(&texto), 0, nullptr);
  std::string mensagem;
  if (n > 0 && texto != nullptr) mensagem = FLargoParaUtf8(std::wstring_view(texto, n));
  if (texto != nullptr) LocalFree(texto);
  while (!mensagem.empty() && (mensagem.back() == '\n' || mensagem.back() == '\r' || mensagem.back() == ' '))
    mensagem.pop_back();
  // Also covers a code without a system message, so the caller never gets an empty text.
  if (mensagem.empty()) mensagem = "erro do sistema " + std::to_string(codigo);
  return mensagem;
}
