// A stand-in for the Firebird client library on Windows, with the four
// routines that Sentrova and Parvex load. Every attach fails as a server that
// cannot be reached does, so instances show as not answering.
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {
constexpr intptr_t kErroRede = 335544721;  // isc_network_error
constexpr intptr_t kArgumentoTexto = 2;    // isc_arg_string

const char* const Mensagem = "Unable to complete network request to host (stand-in client library)";

intptr_t FFalha(intptr_t* status) {
  status[0] = 1;
  status[1] = kErroRede;
  status[2] = kArgumentoTexto;
  status[3] = reinterpret_cast<intptr_t>(Mensagem);
  status[4] = 0;
  return kErroRede;
}
}  // namespace

extern "C" {
__declspec(dllexport) intptr_t isc_service_attach(intptr_t* status, unsigned short, const char*, uint32_t* handle,
                                                  unsigned short, const char*) {
  if (handle) *handle = 0;
  return FFalha(status);
}

__declspec(dllexport) intptr_t isc_service_query(intptr_t* status, uint32_t*, uint32_t*, unsigned short,
                                                 const char*, unsigned short, const char*, unsigned short,
                                                 char*) {
  return FFalha(status);
}

__declspec(dllexport) intptr_t isc_service_detach(intptr_t* status, uint32_t* handle) {
  if (handle) *handle = 0;
  status[0] = 1;
  status[1] = 0;
  status[2] = 0;
  return 0;
}

// Writes the text of the next message of the vector and moves past it.
__declspec(dllexport) int32_t fb_interpret(char* texto, unsigned int tamanho, const intptr_t** cursor) {
  const intptr_t* v = *cursor;
  if (v == nullptr || v[0] != 1 || v[1] == 0 || tamanho == 0) return 0;
  const char* mensagem = v[2] == kArgumentoTexto ? reinterpret_cast<const char*>(v[3]) : "erro";
  std::snprintf(texto, tamanho, "%s", mensagem);
  static const intptr_t fim[] = {0, 0};
  *cursor = fim;
  return static_cast<int32_t>(std::strlen(texto));
}
}
