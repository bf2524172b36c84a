// The program's mp_exptmod, which the Firebird client library's logins are
// bound to, against libtommath's own on the same integers.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <random>
#include <string>
#include <vector>

extern "C" {
// Left incomplete because the tests only pass pointers to it; C linkage keeps the name unmangled,
// as the library exports it.
struct mp_int;
int mp_exptmod(const mp_int* G, const mp_int* X, const mp_int* P, mp_int* Y);
}

namespace {

// libtommath's routines, and integers made with them.
class TTommath {
public:
  // Looking a name up through the handle searches the loaded library, so original_ is libtommath's
  // own mp_exptmod although the program defines the same name. When the library does not load, the
  // pointers stay null.
  TTommath() {
    modulo_ = dlopen("libtommath.so.1", RTLD_NOW | RTLD_LOCAL);
    if (modulo_ == nullptr) return;
    original_ = reinterpret_cast<decltype(original_)>(dlsym(modulo_, "mp_exptmod"));
    inicia_ = reinterpret_cast<decltype(inicia_)>(dlsym(modulo_, "mp_init"));
    limpa_ = reinterpret_cast<decltype(limpa_)>(dlsym(modulo_, "mp_clear"));
    le_ = reinterpret_cast<decltype(le_)>(dlsym(modulo_, "mp_read_unsigned_bin"));
    escreve_ = reinterpret_cast<decltype(escreve_)>(dlsym(modulo_, "mp_to_unsigned_bin"));
    tamanho_ = reinterpret_cast<decltype(tamanho_)>(dlsym(modulo_, "mp_unsigned_bin_size"));
    nega_ = reinterpret_cast<decltype(nega_)>(dlsym(modulo_, "mp_neg"));
  }
  ~TTommath() {
    if (modulo_) dlclose(modulo_);
  }
  // Has to be checked before anything else is called: the other methods call through these
  // pointers without a test.
  bool Pronta() const { return original_ && inicia_ && limpa_ && le_ && escreve_ && tamanho_ && nega_; }

  // One integer; its storage is larger than libtommath's structure.
  struct TInteiro {
    // Raw storage that no constructor or destructor looks after, so each integer needs Inicia
    // before use and Limpa afterwards.
    alignas(16) unsigned char memoria[64];
    mp_int* p() { return reinterpret_cast<mp_int*>(memoria); }
  };
  // The bytes are a big-endian magnitude, and no bytes at all make 0. The sign is applied
  // afterwards because the bytes cannot carry one. The ASSERT macros need a function that returns
  // void.
  void Inicia(TInteiro& i, const std::vector<unsigned char>& bytes, bool negativo = false) {
    ASSERT_EQ(inicia_(i.p()), 0);
    ASSERT_EQ(le_(i.p(), bytes.data(), static_cast<int>(bytes.size())), 0);
    if (negativo) {
      ASSERT_EQ(nega_(i.p(), i.p()), 0);
    }
  }
  void Limpa(TInteiro& i) { limpa_(i.p()); }
  // Gives the big-endian magnitude without leading zero bytes, so equal magnitudes give equal
  // vectors whatever storage each integer holds.
  std::vector<unsigned char> Bytes(TInteiro& i) {
    std::vector<unsigned char> bytes(static_cast<size_t>(tamanho_(i.p())));
    escreve_(i.p(), bytes.data());
    return bytes;
  }
  int Original(TInteiro& g, TInteiro& x, TInteiro& p, TInteiro& y) { return original_(g.p(), x.p(), p.p(), y.p()); }

private:
  void* modulo_ = nullptr;
  int (*original_)(const mp_int*, const mp_int*, const mp_int*, mp_int*) = nullptr;
  int (*inicia_)(mp_int*) = nullptr;
  void (*limpa_)(mp_int*) = nullptr;
  int (*le_)(mp_int*, const unsigned char*, int) = nullptr;
  int (*escreve_)(const mp_int*, unsigned char*) = nullptr;
  int (*tamanho_)(const mp_int*) = nullptr;
  int (*nega_)(const mp_int*, mp_int*) = nullptr;
};

// Rounds up to whole bytes and sets the top bit, so the number fills them: 300 bits take 38 bytes
// and make a 304-bit number. The last byte is the least significant, which is why impar sets its
// lowest bit.
std::vector<unsigned char> FAleatorio(std::mt19937_64& gerador, size_t bits, bool impar) {
  std::vector<unsigned char> bytes((bits + 7) / 8);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(gerador());
  if (!bytes.empty()) {
    bytes[0] |= 0x80;
    if (impar) bytes.back() |= 1;
  }
  return bytes;
}

// An empty vector stands for 0. Cases that leave out baseNegativa have a base that is not
// negative.
struct TCaso {
  std::string nome;
  std::vector<unsigned char> base, expoente, modulo;
  bool baseNegativa = false;
};

}  // namespace

TEST(ExponenciacaoModular, IgualALibtommathEmCadaCaso) {
  TTommath tm;
  ASSERT_TRUE(tm.Pronta()) << "libtommath.so.1 (a dependency of the Firebird client library) is not loadable";
  // The program's own routine is the one the process binds.
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "mp_exptmod"), reinterpret_cast<void*>(&mp_exptmod));

  // The fixed seed gives the same integers in every run, so a failing case can be repeated. Adding
  // a draw changes the integers drawn after it.
  std::mt19937_64 gerador(20261218);
  // Made odd, but not tested for being prime.
  const std::vector<unsigned char> primo = FAleatorio(gerador, 1024, true);
  std::vector<TCaso> casos = {
      {"login: 2 to a 1023-bit secret", {2}, FAleatorio(gerador, 1023, false), primo},
      {"login: 1024-bit base, 1024-bit exponent", FAleatorio(gerador, 1024, false), FAleatorio(gerador, 1024, false), primo},
      {"160-bit base and exponent", FAleatorio(gerador, 160, false), FAleatorio(gerador, 160, false), primo},
      {"base above the modulus", FAleatorio(gerador, 1100, false), FAleatorio(gerador, 300, false), primo},
      {"base 0", {}, FAleatorio(gerador, 64, false), primo},
      {"exponent 1", FAleatorio(gerador, 512, false), {1}, primo},
      {"exponent 0", FAleatorio(gerador, 512, false), {}, primo},
      {"even modulus", FAleatorio(gerador, 256, false), FAleatorio(gerador, 256, false), FAleatorio(gerador, 512, false)},
      {"small odd modulus", {7}, {200}, {3}},
      {"modulus 1", {7}, {5}, {1}},
      {"negative base", FAleatorio(gerador, 256, false), FAleatorio(gerador, 128, false), primo, true},
  };
  // Index 7 is the even modulus. FAleatorio leaves its lowest bit to chance, so the bit is cleared
  // here; a case inserted before it would move the index.
  casos[7].modulo.back() &= 0xFE;
  for (const TCaso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    TTommath::TInteiro g, x, p, nosso, deles;
    tm.Inicia(g, caso.base, caso.baseNegativa);
    tm.Inicia(x, caso.expoente);
    tm.Inicia(p, caso.modulo);
    tm.Inicia(nosso, {});
    tm.Inicia(deles, {});
    // Both routines get the same operands and write to separate integers. Their return codes must
    // agree, and the bytes are compared only when both succeeded.
    const int r1 = mp_exptmod(g.p(), x.p(), p.p(), nosso.p());
    const int r2 = tm.Original(g, x, p, deles);
    EXPECT_EQ(r1, r2);
    if (r1 == 0 && r2 == 0) {
      EXPECT_EQ(tm.Bytes(nosso), tm.Bytes(deles));
    }
    // The result may be one of the operands, as libtommath allows.
    const int r3 = mp_exptmod(g.p(), x.p(), p.p(), g.p());
    // That call overwrote the base, so it can only come after the two that still needed it.
    EXPECT_EQ(r3, r2);
    if (r3 == 0 && r2 == 0) {
      EXPECT_EQ(tm.Bytes(g), tm.Bytes(deles));
    }
    for (auto* i : {&g, &x, &p, &nosso, &deles}) tm.Limpa(*i);
  }
}
