// The modular exponentiation of the Firebird client library's logins, done
// with OpenSSL's big numbers.
//
// On Linux the client library takes its big-number arithmetic from the
// shared libtommath, and its SRP login spends nearly all of its time in
// libtommath's mp_exptmod: about 3 ms of CPU per attach, which the watchdog
// makes once a second for every instance. The program defines mp_exptmod
// itself and exports it (CMakeLists.txt), so that the client library, loaded
// later, is bound to this one: it reads the numbers out of libtommath's own
// integers through libtommath's routines, raises them with OpenSSL's
// BN_mod_exp_mont_consttime (the constant-time form, meant for secret
// exponents; about twice as fast here), and writes the result back the same
// way. The cases that form does not cover
// (a negative number, an even modulus, an exponent of 0, a modulus below 3)
// go to libtommath's own mp_exptmod, as does everything when libtommath or
// a routine of it cannot be found.
#include <dlfcn.h>
#include <openssl/bn.h>

#include <cstddef>
#include <memory>
#include <vector>

extern "C" {
// libtommath's integer, only ever handled through its routines.
struct mp_int;
int mp_exptmod(const mp_int* G, const mp_int* X, const mp_int* P, mp_int* Y);
}

namespace {

constexpr int MpOk = 0;      // MP_OKAY
constexpr int MpMenor = -1;  // MP_LT

struct TRotinasTommath {
  using FnExpoente = int (*)(const mp_int*, const mp_int*, const mp_int*, mp_int*);
  using FnTamanho = int (*)(const mp_int*);
  using FnParaBytes = int (*)(const mp_int*, unsigned char*);
  using FnDeBytes = int (*)(mp_int*, const unsigned char*, int);
  using FnComparaDigito = int (*)(const mp_int*, unsigned long);

  FnExpoente Original = nullptr;
  FnTamanho Tamanho = nullptr;
  FnParaBytes ParaBytes = nullptr;
  FnDeBytes DeBytes = nullptr;
  FnComparaDigito ComparaDigito = nullptr;

  bool Completas() const { return Original && Tamanho && ParaBytes && DeBytes && ComparaDigito; }
};

TRotinasTommath FCarregaTommath() {
  TRotinasTommath r;
  // The library the client library uses, already loaded with it (or loaded
  // now and kept, so that these addresses stay good).
  void* modulo = dlopen("libtommath.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (modulo == nullptr) return r;
  r.Original = reinterpret_cast<TRotinasTommath::FnExpoente>(dlsym(modulo, "mp_exptmod"));
  r.Tamanho = reinterpret_cast<TRotinasTommath::FnTamanho>(dlsym(modulo, "mp_unsigned_bin_size"));
  r.ParaBytes = reinterpret_cast<TRotinasTommath::FnParaBytes>(dlsym(modulo, "mp_to_unsigned_bin"));
  r.DeBytes = reinterpret_cast<TRotinasTommath::FnDeBytes>(dlsym(modulo, "mp_read_unsigned_bin"));
  r.ComparaDigito = reinterpret_cast<TRotinasTommath::FnComparaDigito>(dlsym(modulo, "mp_cmp_d"));
  return r;
}

const TRotinasTommath& FTommath() {
  static const TRotinasTommath rotinas = FCarregaTommath();
  return rotinas;
}

struct TLiberaNumero {
  void operator()(BIGNUM* n) const { BN_clear_free(n); }
};
struct TLiberaContexto {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using TNumero = std::unique_ptr<BIGNUM, TLiberaNumero>;

// A non-negative libtommath integer as an OpenSSL number; null on failure.
TNumero FLe(const TRotinasTommath& r, const mp_int* origem) {
  const int tamanho = r.Tamanho(origem);
  if (tamanho < 0) return nullptr;
  std::vector<unsigned char> bytes(static_cast<size_t>(tamanho));
  if (tamanho > 0 && r.ParaBytes(origem, bytes.data()) != MpOk) return nullptr;
  return TNumero(BN_bin2bn(bytes.data(), tamanho, nullptr));
}

}  // namespace

extern "C" int mp_exptmod(const mp_int* G, const mp_int* X, const mp_int* P, mp_int* Y) {
  const TRotinasTommath& r = FTommath();
  if (r.Original == nullptr) return -3;  // MP_VAL: no libtommath, so no such integer either
  if (!r.Completas() || r.ComparaDigito(G, 0) == MpMenor || r.ComparaDigito(X, 0) != 1 ||
      r.ComparaDigito(P, 2) != 1)
    return r.Original(G, X, P, Y);
  const TNumero base = FLe(r, G), expoente = FLe(r, X), modulo = FLe(r, P);
  if (!base || !expoente || !modulo || !BN_is_odd(modulo.get())) return r.Original(G, X, P, Y);
  std::unique_ptr<BN_CTX, TLiberaContexto> contexto(BN_CTX_new());
  TNumero resultado(BN_new());
  if (!contexto || !resultado ||
      BN_mod_exp_mont_consttime(resultado.get(), base.get(), expoente.get(), modulo.get(), contexto.get(), nullptr) != 1)
    return r.Original(G, X, P, Y);
  std::vector<unsigned char> bytes(static_cast<size_t>(BN_num_bytes(resultado.get())));
  const int escritos = BN_bn2bin(resultado.get(), bytes.data());
  return r.DeBytes(Y, bytes.data(), escritos);
}
