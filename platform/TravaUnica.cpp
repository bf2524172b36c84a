// What the one-holder locks share on every platform: the digest of a name,
// and the resolved form of a host.
#include "platform/TravaUnica.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

std::string FResumoTexto(const std::string& texto) {
  uint64_t resumo = 14695981039346656037ull;
  // The unsigned type keeps bytes above 127 from being sign-extended, which would flip the
  // digest's upper bits where char is signed.
  for (unsigned char c : texto) {
    resumo ^= c;
    resumo *= 1099511628211ull;
  }
  // Sixteen digits and the closing NUL; zero padding keeps the length fixed for small values.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(resumo));
  return hex;
}

std::string FChaveEndereco(const std::string& endereco) {
  std::string minusculas = endereco;
  // Folds ASCII letters only, so the result doesn't depend on the locale and UTF-8 bytes pass
  // unchanged.
  std::transform(minusculas.begin(), minusculas.end(), minusculas.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
#ifdef _WIN32
  WSADATA dados;
  if (WSAStartup(MAKEWORD(2, 2), &dados) != 0) return minusculas;
#endif
  addrinfo dicas{};
  dicas.ai_family = AF_UNSPEC;
  // Naming one socket type avoids getting the same address once per type.
  dicas.ai_socktype = SOCK_STREAM;
  addrinfo* lista = nullptr;
  std::vector<std::string> ipv4, ipv6;
  if (getaddrinfo(endereco.c_str(), nullptr, &dicas, &lista) == 0) {
    for (const addrinfo* a = lista; a != nullptr; a = a->ai_next) {
      char numerico[NI_MAXHOST];
      if (getnameinfo(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen), numerico, sizeof numerico, nullptr, 0,
                      NI_NUMERICHOST) != 0)
        continue;
      (a->ai_family == AF_INET ? ipv4 : ipv6).push_back(numerico);
    }
    freeaddrinfo(lista);
  }
#ifdef _WIN32
  WSACleanup();
#endif
  std::vector<std::string>& escolhidos = ipv4.empty() ? ipv6 : ipv4;
  // Also reached when the lookup itself failed, since both lists are then still empty.
  if (escolhidos.empty()) return minusculas;
  return *std::min_element(escolhidos.begin(), escolhidos.end());
}
