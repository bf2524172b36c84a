/*
 * Checks the reversible text encoding of credentials, from single characters up to whole strings.
 * Each byte becomes a group of two characters out of 0-9 and A-Z, read under a running 16-bit key
 * that PProximaChave changes from group to group. A group that decodes to zero ends the text, so
 * round trips use bytes 1 to 255 and zero has tests of its own. Encoding and decoding must be
 * given the same key text, and both fall back on the same one when it is omitted.
 */
#include <gtest/gtest.h>

#include <bitset>
#include <random>
#include <string>

#include "common/FuncKelo.h"

namespace {

// Also true for an empty string, which the random texts below can produce.
bool FSoDigitos(const std::string& s) {
  return s.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos;
}

TEST(Credencial, CharNumDaDigitosEZeroParaOResto) {
  struct Caso { char c; int valor; };
  // The characters just outside each range ('/', ':', '@', '[') catch an off-by-one in the bounds.
  // '\xC1' is 'A' with the high bit set and is negative where char is signed.
  for (const Caso& c : {Caso{'0', 0}, Caso{'7', 7}, Caso{'9', 9}, Caso{'A', 10}, Caso{'K', 20},
                        Caso{'Z', 35}, Caso{'a', 0}, Caso{'z', 0}, Caso{'/', 0}, Caso{':', 0},
                        Caso{'@', 0}, Caso{'[', 0}, Caso{' ', 0}, Caso{'\0', 0},
                        Caso{'\xC1', 0}, Caso{'\xFF', 0}}) {
    EXPECT_EQ(FCharNum(c.c), c.valor) << static_cast<int>(static_cast<unsigned char>(c.c));
  }
}

// The encoding's fixed values must give every byte a group under any running
// key; checked over all 65536 keys, which covers every key the decoding reaches.
TEST(Credencial, TodoByteTemGrupoSobQualquerChave) {
  const std::string digitos = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // The counter is wider than the key: a uint16_t would wrap to 0 after 0xFFFF and the loop would
  // not end. Each key is tried with all 1296 groups, which have to cover 256 byte values.
  for (uint32_t k = 0; k <= 0xFFFF; ++k) {
    std::bitset<256> alcancados;
    char grupo[2];
    for (char q : digitos) {
      grupo[1] = q;
      for (char p : digitos) {
        grupo[0] = p;
        alcancados.set(FDecriptaByte(std::string_view(grupo, 2), static_cast<uint16_t>(k)));
      }
    }
    ASSERT_TRUE(alcancados.all()) << "key " << k << " reaches only " << alcancados.count();
  }
}

TEST(Credencial, ProximaChaveFicaAbaixoDoModuloEDependeDaPosicaoNaChave) {
  using namespace CodificacaoCredencial;
  int diferentes = 0;
  for (uint32_t k = 0; k <= 0xFFFF; k += 7) {
    // PProximaChave changes its argument in place, so each group number needs its own copy of the
    // starting key.
    uint16_t a = static_cast<uint16_t>(k), b = a, c = a, d = a;
    PProximaChave(a, 1);
    PProximaChave(b, 7);  // same letter of the key text as group 1
    PProximaChave(c, 2);
    PProximaChave(d, -5);  // a negative number still picks a letter (position 1)
    EXPECT_LT(a, ModuloChave);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, d);
    diferentes += a != c;
  }
  // Groups 1 and 2 need not differ under every key; one difference proves that the position
  // counts.
  EXPECT_GT(diferentes, 0);
}

TEST(Credencial, GrupoCurtoDaZeroECaracteresAlemDoSegundoSaoIgnorados) {
  for (uint32_t k = 0; k <= 0xFFFF; k += 101) {
    uint16_t chave = static_cast<uint16_t>(k);
    // Less than a full group decodes to 0, the same value that ends a text.
    EXPECT_EQ(FDecriptaByte("", chave), 0);
    EXPECT_EQ(FDecriptaByte("Z", chave), 0);
    EXPECT_EQ(FDecriptaByte("3K", chave), FDecriptaByte("3KQ9", chave));
  }
}

// Encodings worked out apart from this code (a separate script following
// the same steps); they pin the format that existing configuration files use.
TEST(Credencial, ValoresConhecidos) {
  // The running key shows in the first groups: the two S of SYSDBA are written 45 and X3.
  EXPECT_EQ(FDecriptaString("45X5X3O4F1I0"), "SYSDBA");
  EXPECT_EQ(FDecriptaString("A4O9K4M4Y0U7J609O9"), "masterkey");
  // Some bytes have several valid groups, so this pins the one the encoder picks, which a round
  // trip would not.
  EXPECT_EQ(FEncriptaString("SYSDBA"), "45X5X3O4F1I0");
}

TEST(Credencial, CadaByteIsoladoEEmSequenciaVoltaIntacto) {
  std::string todos;
  // Starts at 1 because a zero byte would end the decoded text.
  for (int b = 1; b < 256; ++b) {
    std::string um(1, static_cast<char>(b));
    EXPECT_EQ(FDecriptaString(FEncriptaString(um)), um) << b;
    todos.push_back(static_cast<char>(b));
  }
  std::string reverso(todos.rbegin(), todos.rend());
  for (const std::string& texto : {todos, reverso, todos + reverso + todos}) {
    std::string codificado = FEncriptaString(texto);
    EXPECT_EQ(codificado.size(), 2 * texto.size());
    EXPECT_TRUE(FSoDigitos(codificado));
    EXPECT_EQ(FDecriptaString(codificado), texto);
  }
}

TEST(Credencial, TextosAleatoriosVoltamIntactos) {
  // A fixed seed, so a failing text comes up again on the next run.
  std::mt19937 gerador(20240611);
  std::uniform_int_distribution<int> tamanho(0, 80), byte(1, 255);
  for (int i = 0; i < 3000; ++i) {
    std::string texto(static_cast<size_t>(tamanho(gerador)), ' ');
    for (char& c : texto) c = static_cast<char>(byte(gerador));
    std::string codificado = FEncriptaString(texto);
    ASSERT_TRUE(FSoDigitos(codificado));
    ASSERT_EQ(FDecriptaString(codificado), texto) << codificado;
  }
}

TEST(Credencial, TextoVazioDecodificaVazio) {
  EXPECT_EQ(FEncriptaString(""), "");
  EXPECT_EQ(FDecriptaString(""), "");
}

TEST(Credencial, TamanhoImparIgnoraOUltimoCaractere) {
  std::string codificado = FEncriptaString("usuario");
  for (char extra : {'0', 'Z', 'q', '%'}) {
    // The 14 characters of "usuario" form seven groups; the fifteenth is half a group and is
    // dropped, digit or not.
    EXPECT_EQ(FDecriptaString(codificado + extra), "usuario") << extra;
  }
  EXPECT_EQ(FDecriptaString("Q"), "");
}

TEST(Credencial, GrupoQueDecodificaZeroEncerraOTexto) {
  // The explicit length keeps the embedded zero, which the encoder writes as a group like any
  // other. Decoding stops there, so the cut at 6, which keeps that group, and the cut at 4, which
  // loses it, give the same text.
  std::string codificado = FEncriptaString(std::string("ab\0cd", 5));
  ASSERT_EQ(codificado.size(), 10u);
  EXPECT_EQ(FDecriptaString(codificado), "ab");
  EXPECT_EQ(FDecriptaString(codificado.substr(0, 6)), "ab");
  EXPECT_EQ(FDecriptaString(codificado.substr(0, 4)), "ab");
}

TEST(Credencial, MinusculaValeODigitoZero) {
  std::string codificado = FEncriptaString("masterkey-e-mais-um-pouco");
  size_t letra = codificado.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  // Without a letter in the encoding there would be nothing to lower, and the index below would be
  // invalid.
  ASSERT_NE(letra, std::string::npos);
  std::string minuscula = codificado, zero = codificado;
  minuscula[letra] = static_cast<char>(minuscula[letra] - 'A' + 'a');
  zero[letra] = '0';
  EXPECT_EQ(FDecriptaString(minuscula), FDecriptaString(zero));
  EXPECT_NE(FDecriptaString(minuscula), "masterkey-e-mais-um-pouco");
}

TEST(Credencial, DecodificacaoNuncaFalhaEParaNoPrimeiroZero) {
  std::mt19937 gerador(77);
  // Zero is included here, unlike in the round trips: any input must decode, to at most one byte
  // per two characters.
  std::uniform_int_distribution<int> byte(0, 255), tamanho(0, 40);
  for (int i = 0; i < 2000; ++i) {
    std::string lixo(static_cast<size_t>(tamanho(gerador)), ' ');
    for (char& c : lixo) c = static_cast<char>(byte(gerador));
    std::string texto = FDecriptaString(lixo);
    EXPECT_LE(texto.size(), lixo.size() / 2);
    EXPECT_EQ(texto.find('\0'), std::string::npos);
  }
}

}  // namespace

TEST(Credencial, OutraChaveCodificaDiferenteEVoltaIntacta) {
  for (const char* chave : {"VARDON", "SEGURO", "AAAAAA", "ZZZZZZ"}) {
    std::string texto = "masterkey e mais";
    EXPECT_EQ(FDecriptaString(FEncriptaString(texto, chave), chave), texto) << chave;
  }
  // Omitting the key text must equal passing this one, or text encoded without a key would stop
  // decoding.
  EXPECT_EQ(FEncriptaString("SYSDBA", "VARDON"), FEncriptaString("SYSDBA"));
  EXPECT_NE(FEncriptaString("SYSDBA", "SEGURO"), FEncriptaString("SYSDBA"));
}

TEST(Credencial, TextoDeChaveValidoSoComSeisMaiusculas) {
  EXPECT_TRUE(FTextoChaveValido("VARDON"));
  // Each breaks one rule: length (none, five, seven), case, a digit, a space.
  for (const char* invalido : {"", "VARDO", "VARDONX", "vardon", "VARD0N", "VAR ON"})
    EXPECT_FALSE(FTextoChaveValido(invalido)) << invalido;
}
