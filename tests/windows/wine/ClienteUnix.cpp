// The Unix half of the Wine client pair (gds32.so, built with the host's
// compiler): Wine's unix call table, whose entries unpack each call's
// argument block and call the real Linux Firebird client.
#include <cstdint>
#include <type_traits>

#include "tests/windows/wine/ClienteWine.h"

extern "C" {
// These prototypes are written by hand and extern "C" linkage checks no parameter types, so each
// must agree with the client's ABI and with the matching export in ClienteWine.cpp: pointer-sized
// status elements, 32-bit service handles.
intptr_t isc_service_attach(intptr_t*, unsigned short, const char*, uint32_t*, unsigned short, const char*);
intptr_t isc_service_query(intptr_t*, uint32_t*, uint32_t*, unsigned short, const char*, unsigned short,
                           const char*, unsigned short, char*);
intptr_t isc_service_detach(intptr_t*, uint32_t*);
int32_t fb_interpret(char*, unsigned int, const intptr_t**);
}

namespace {

// Reverses FPalavra: `i` and `T` must match the argument's position and type in the FChama call,
// since the block carries no type information.
template <typename T>
T FArgumento(const TChamadaCliente& chamada, int i) {
  // A static_cast cannot turn an integer into a pointer, hence the two branches; a narrow value
  // survives the round trip, so a length of 300 comes back as 300.
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<T>(static_cast<intptr_t>(chamada.Argumentos[i]));
  else
    return static_cast<T>(chamada.Argumentos[i]);
}

// The 0 returned only ends the unix call; Firebird's own outcome reaches FChama through Resultado.
int PAnexa(void* argumentos) {
  auto& c = *static_cast<TChamadaCliente*>(argumentos);
  c.Resultado = isc_service_attach(FArgumento<intptr_t*>(c, 0), FArgumento<unsigned short>(c, 1),
                                   FArgumento<const char*>(c, 2), FArgumento<uint32_t*>(c, 3),
                                   FArgumento<unsigned short>(c, 4), FArgumento<const char*>(c, 5));
  return 0;
}

int PConsulta(void* argumentos) {
  auto& c = *static_cast<TChamadaCliente*>(argumentos);
  // Fills all nine slots of Argumentos, 0 to 8; a longer routine would need a larger array on both
  // sides.
  c.Resultado = isc_service_query(FArgumento<intptr_t*>(c, 0), FArgumento<uint32_t*>(c, 1),
                                  FArgumento<uint32_t*>(c, 2), FArgumento<unsigned short>(c, 3),
                                  FArgumento<const char*>(c, 4), FArgumento<unsigned short>(c, 5),
                                  FArgumento<const char*>(c, 6), FArgumento<unsigned short>(c, 7),
                                  FArgumento<char*>(c, 8));
  return 0;
}

int PDesanexa(void* argumentos) {
  auto& c = *static_cast<TChamadaCliente*>(argumentos);
  c.Resultado = isc_service_detach(FArgumento<intptr_t*>(c, 0), FArgumento<uint32_t*>(c, 1));
  return 0;
}

int PInterpreta(void* argumentos) {
  auto& c = *static_cast<TChamadaCliente*>(argumentos);
  // The client advances the caller's cursor through this pointer, so successive calls walk the
  // status vector.
  c.Resultado = fb_interpret(FArgumento<char*>(c, 0), FArgumento<unsigned int>(c, 1),
                             FArgumento<const intptr_t**>(c, 2));
  return 0;
}

}  // namespace

// Indexed by TRotinaCliente.
extern "C" __attribute__((visibility("default"))) int (*const __wine_unix_call_funcs[])(void*) = {
    PAnexa, PConsulta, PDesanexa, PInterpreta};
