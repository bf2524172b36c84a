// The Firebird client library for the Windows tests under Wine: a Wine
// builtin gds32.dll (its header carries Wine's builtin mark) whose routines
// are those that Sentrova and Parvex load, each forwarded by one Wine unix
// call to its Unix half, gds32.so, which calls the real Linux client
// (libfbclient.so.2). Wine loads gds32.so when this module asks for its unix
// call table; both files lie side by side in a folder named by WINEDLLPATH.
#include <windows.h>

#include <cstdint>
#include <type_traits>

#include "tests/windows/wine/ClienteWine.h"
#include "tests/windows/wine/ExecucaoUnix.h"

namespace {

using TDespachante = LONG(WINAPI*)(UINT64 biblioteca, unsigned codigo, void* argumentos);
using TConsultaMemoria = LONG(WINAPI*)(HANDLE, PVOID, int, PVOID, SIZE_T, SIZE_T*);
constexpr int ClasseRotinasUnix = 1000;  // the memory information class of a module's unix call table

// The Unix half, found once when the module is loaded.
struct TMetadeUnix {
  UINT64 Biblioteca = 0;
  TDespachante* Despachante = nullptr;
};
TMetadeUnix metadeUnix;

bool FLocalizaMetadeUnix(HINSTANCE modulo) {
  auto consulta = FRotinaWine<TConsultaMemoria>("ntdll.dll", "NtQueryVirtualMemory");
  // A variable that holds the dispatcher's address.
  metadeUnix.Despachante = FRotinaWine<TDespachante*>("ntdll.dll", "__wine_unix_call_dispatcher");
  return consulta != nullptr && metadeUnix.Despachante != nullptr &&
         consulta(GetCurrentProcess(), modulo, ClasseRotinasUnix, &metadeUnix.Biblioteca,
                  sizeof metadeUnix.Biblioteca, nullptr) == 0;
}

template <typename T>
int64_t FPalavra(T valor) {
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<intptr_t>(valor);
  else
    return static_cast<int64_t>(valor);
}

template <typename... T>
int64_t FChama(TRotinaCliente rotina, T... argumentos) {
  TChamadaCliente chamada{{FPalavra(argumentos)...}, 0};
  (*metadeUnix.Despachante)(metadeUnix.Biblioteca, rotina, &chamada);
  return chamada.Resultado;
}

}  // namespace

extern "C" {
BOOL WINAPI DllMain(HINSTANCE modulo, DWORD motivo, LPVOID) {
  return motivo != DLL_PROCESS_ATTACH || FLocalizaMetadeUnix(modulo);
}

__declspec(dllexport) intptr_t isc_service_attach(intptr_t* status, unsigned short tamanhoNome, const char* nome,
                                                  uint32_t* servico, unsigned short tamanhoParametros,
                                                  const char* parametros) {
  return FChama(RotinaAnexa, status, tamanhoNome, nome, servico, tamanhoParametros,
                parametros);
}

__declspec(dllexport) intptr_t isc_service_query(intptr_t* status, uint32_t* servico, uint32_t* reservado,
                                                 unsigned short tamanhoEnvio, const char* envio,
                                                 unsigned short tamanhoPedido, const char* pedido,
                                                 unsigned short tamanhoResposta, char* resposta) {
  return FChama(RotinaConsulta, status, servico, reservado, tamanhoEnvio, envio, tamanhoPedido,
                pedido, tamanhoResposta, resposta);
}

__declspec(dllexport) intptr_t isc_service_detach(intptr_t* status, uint32_t* servico) {
  return FChama(RotinaDesanexa, status, servico);
}

__declspec(dllexport) int32_t fb_interpret(char* texto, unsigned int tamanho, const intptr_t** cursor) {
  return static_cast<int32_t>(FChama(RotinaInterpreta, texto, tamanho, cursor));
}
}
