/*
 * Splits the executable's path, reads digit-only numbers, and encodes and decodes credentials.
 * Both directions of the encoding walk the text with the same 16-bit key, which is mixed with each
 * plain byte and then advanced by a letter of the key text. They must change in step, or stored
 * credentials no longer decode. Encoding has no formula of its own: it searches for the group that
 * FDecriptaByte turns into the wanted byte.
 */
#include "common/FuncKelo.h"

#include <algorithm>
#include <charconv>

#include "common/Errors.h"
#include "common/IniFile.h"
#include "platform/Aplicacao.h"

namespace {
size_t FInicioNome(const std::string& caminho) {
  // Both separators end a directory name on Windows; on POSIX only '/'.
  const char* separadores = FSeparadorDiretorio() == '\\' ? "\\/:" : "/";
  // With no separator the name starts at 0: the directory is empty and the whole text is the name.
  size_t pos = caminho.find_last_of(separadores);
  return pos == std::string::npos ? 0 : pos + 1;
}
}  // namespace

std::string FDiretorioDoCaminho(const std::string& caminho) {
  return caminho.substr(0, FInicioNome(caminho));
}

std::string FNomeSemExtensao(const std::string& caminho) {
  std::string nome = caminho.substr(FInicioNome(caminho));
  // Only the last dot counts: "a.b.exe" gives "a.b", and ".ini" gives an empty name.
  size_t ponto = nome.rfind('.');
  return ponto == std::string::npos ? nome : nome.substr(0, ponto);
}

std::string FCaminhoAplicacao() { return FDiretorioDoCaminho(FCaminhoExecutavel()); }

std::string FNomeAplicacao() { return FNomeSemExtensao(FCaminhoExecutavel()); }

namespace {
using namespace CodificacaoCredencial;

constexpr char kDigitos[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int kNumDigitos = 36;
static_assert(sizeof(TextoChave) == 7, "the key text has six letters");
static_assert(DivisorDeslocamento > 0 && ModuloChave > 0 && ModuloChave < 65536);

// Group of two digits that decodes to `byte` under `chave`. Every byte has
// one (see the header); the search takes the first in digit order.
std::string FGrupoPara(unsigned char byte, uint16_t chave) {
  char grupo[2];
  for (int q = 0; q < kNumDigitos; ++q)
    for (int p = 0; p < kNumDigitos; ++p) {
      grupo[0] = kDigitos[p];
      grupo[1] = kDigitos[q];
      if (FDecriptaByte(std::string_view(grupo, 2), chave) == byte) return std::string(grupo, 2);
    }
  return std::string();  // unreachable with the fixed values above
}
}  // namespace

int FCharNum(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 0;
}

unsigned char FDecriptaByte(std::string_view Grupo, uint16_t Chave) {
  if (Grupo.size() < 2) return 0;
  int p = FCharNum(Grupo[0]);
  int q = FCharNum(Grupo[1]);
  int deslocamento = (Chave >> 8) % DivisorDeslocamento;
  // The differences may be negative; the unsigned cast wraps them and keeps the low eight bits
  // right. Under key 27453 the offset is 107 % 7 = 2, so "00" gives -2 + 36 * -2 = -74, low byte
  // 182, and 182 xor 61 is 139.
  unsigned valor = static_cast<unsigned>((p - deslocamento) + PesoDigito * (q - deslocamento));
  return static_cast<unsigned char>((valor ^ (Chave & 0xFFu)) & 0xFFu);
}

bool FTextoChaveValido(std::string_view Texto) {
  if (Texto.size() != 6) return false;
  for (char c : Texto)
    if (c < 'A' || c > 'Z') return false;
  return true;
}

std::string FTextoChaveConfigurado(const TIniMemoria& Configuracao) {
  // The default replaces only a missing key: a present but empty one reads as "" and is refused
  // below.
  std::string texto = Configuracao.LeString("CONFIG", "CREDENTIALKEY", TextoChave);
  if (!FTextoChaveValido(texto))
    throw EErroConversao("'" + texto + "' não é uma chave de credenciais válida (seis letras maiúsculas)");
  return texto;
}

void PProximaChave(uint16_t& Chave, int Grupo, std::string_view Texto) {
  // An invalid key text is refused where it is read; the default stands in
  // for it here so that decoding never fails.
  if (!FTextoChaveValido(Texto)) Texto = TextoChave;
  // Group 1 takes the second letter and group 6 the first; the double remainder keeps a negative
  // number within 0..5.
  uint32_t codigo = static_cast<unsigned char>(Texto[static_cast<size_t>(((Grupo % 6) + 6) % 6)]);
  // At most (65535 + 90) * 40503 = 2658009375, which fits in 32 bits.
  uint32_t produto = (static_cast<uint32_t>(Chave) + codigo) * MultiplicadorChave;
  Chave = static_cast<uint16_t>(produto % ModuloChave);
}

std::string FDecriptaString(std::string_view Texto, std::string_view TextoDaChave) {
  std::string resultado;
  uint16_t chave = ChaveInicial;
  // An odd length still runs a last, one-character group: five characters give j = 1, 2 and 3, and
  // the third decodes to 0.
  for (size_t j = 1; 2 * j - 1 <= Texto.size(); ++j) {
    unsigned char byte = FDecriptaByte(Texto.substr(2 * j - 2, 2), chave);
    resultado.push_back(static_cast<char>(byte));
    chave ^= byte;
    PProximaChave(chave, static_cast<int>(j % 6), TextoDaChave);  // only j modulo 6 counts
  }
  return resultado.substr(0, resultado.find('\0'));
}

std::string FEncriptaString(std::string_view Texto, std::string_view TextoDaChave) {
  std::string resultado;
  uint16_t chave = ChaveInicial;
  for (size_t j = 1; j <= Texto.size(); ++j) {
    unsigned char byte = static_cast<unsigned char>(Texto[j - 1]);
    resultado += FGrupoPara(byte, chave);
    chave ^= byte;
    PProximaChave(chave, static_cast<int>(j % 6), TextoDaChave);  // only j modulo 6 counts
  }
  return resultado;
}

std::optional<int> FNumeroSoDigitos(std::string_view texto) {
  // Checked first because from_chars alone would accept a leading minus sign.
  if (texto.empty() || !std::all_of(texto.begin(), texto.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  int valor = 0;
  auto [resto, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), valor);
  if (erro != std::errc() || resto != texto.data() + texto.size()) return std::nullopt;
  return valor;
}
