// Linux programs run from a Windows program under Wine, and the paths
// between the two sides. Wine's ntdll and kernel32 export these routines;
// they are found at run time, so nothing here needs Wine's headers.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// A routine that a module of Wine exports, as the type `F`; null without it.
template <typename F>
F FRotinaWine(const char* modulo, const char* nome) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(modulo), nome)));
}

// Runs the Linux program `argumentos` (the first found through the Linux PATH,
// as execvp does) from the calling thread and waits for it: its exit status
// (255 when a signal ended it), or a negative NTSTATUS when it could not be
// run. Its standard streams are this process's Linux ones.
inline long FExecutaUnix(const std::vector<std::string>& argumentos) {
  using TExecuta = LONG(WINAPI*)(char* const*, int);
  auto executa = FRotinaWine<TExecuta>("ntdll.dll", "__wine_unix_spawnvp");
  if (executa == nullptr) return -1;
  std::vector<char*> argv;
  for (const std::string& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return executa(argv.data(), 1);
}

// The Linux path of a Windows path; empty when it has none.
inline std::string FCaminhoUnix(const std::string& caminhoWindows) {
  using TConverte = char*(CDECL*)(const wchar_t*);
  auto converte = FRotinaWine<TConverte>("kernel32.dll", "wine_get_unix_file_name");
  int n = MultiByteToWideChar(CP_ACP, 0, caminhoWindows.c_str(), -1, nullptr, 0);
  std::wstring largo(n > 0 ? n : 1, L'\0');
  MultiByteToWideChar(CP_ACP, 0, caminhoWindows.c_str(), -1, largo.data(), n);
  char* unix = converte ? converte(largo.c_str()) : nullptr;
  if (unix == nullptr) return std::string();
  std::string resultado(unix);
  HeapFree(GetProcessHeap(), 0, unix);
  return resultado;
}

// The Windows path of a Linux path; empty when it has none.
inline std::string FCaminhoWindows(const std::string& caminhoUnix) {
  using TConverte = wchar_t*(CDECL*)(const char*);
  auto converte = FRotinaWine<TConverte>("kernel32.dll", "wine_get_dos_file_name");
  wchar_t* dos = converte ? converte(caminhoUnix.c_str()) : nullptr;
  if (dos == nullptr) return std::string();
  int n = WideCharToMultiByte(CP_ACP, 0, dos, -1, nullptr, 0, nullptr, nullptr);
  std::string resultado(n > 0 ? n : 1, '\0');
  WideCharToMultiByte(CP_ACP, 0, dos, -1, resultado.data(), n, nullptr, nullptr);
  resultado.resize(n > 0 ? n - 1 : 0);
  HeapFree(GetProcessHeap(), 0, dos);
  return resultado;
}
