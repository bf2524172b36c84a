// Small helpers shared by the programs: where the application lies, and the
// encoding of the credentials kept in Sentrova.ini.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Directory of the running executable, with a trailing separator.
std::string FCaminhoAplicacao();
// File name of the running executable without its extension.
std::string FNomeAplicacao();

// The parts of a full path, as the two functions above use them.
std::string FDiretorioDoCaminho(const std::string& caminho);
std::string FNomeSemExtensao(const std::string& caminho);

// A whole number written in decimal digits only (no sign, no blank), up to
// the largest int; nothing for any other text. Settings read this way.
std::optional<int> FNumeroSoDigitos(std::string_view texto);

// Credentials in Sentrova.ini are stored encoded: one group of two digits
// from "0"-"9", "A"-"Z" per byte of the plain text, decoded under a running
// 16-bit key that every decoded byte and the group number advance. The values
// below configure the encoding; the key text is a setting of Sentrova.ini
// ([CONFIG] CREDENTIALKEY, six upper-case letters), with TextoChave as its
// default, so that a site can choose its own. For any key,
// the 36 x 36 groups decode to every byte value: P + W*Q covers all residues
// modulo 256 for P, Q in 0..35, and the key's offset and mask only permute
// them.
namespace CodificacaoCredencial {
inline constexpr char TextoChave[] = "VARDON";       // default key text: six upper-case letters
inline constexpr uint16_t ChaveInicial = 27453;
inline constexpr int PesoDigito = 36;                // W
inline constexpr int DivisorDeslocamento = 7;        // D
inline constexpr uint32_t MultiplicadorChave = 40503;  // M
inline constexpr uint32_t ModuloChave = 65521;         // N
}  // namespace CodificacaoCredencial

// Digit value of a character: "0"-"9" give 0-9, "A"-"Z" give 10-35, and any
// other character (lower-case letters included) gives 0.
int FCharNum(char c);
// Byte that a group decodes to under the running key. A group shorter than
// two characters gives 0; characters after the second are not looked at.
unsigned char FDecriptaByte(std::string_view Grupo, uint16_t Chave);
// Whether `TextoChave` is a usable key text: six upper-case letters.
bool FTextoChaveValido(std::string_view TextoChave);
// The key text that a configuration sets ([CONFIG] CREDENTIALKEY, default
// TextoChave). Raises EErroConversao quoting it when it is not six
// upper-case letters.
class TIniMemoria;
std::string FTextoChaveConfigurado(const TIniMemoria& Configuracao);
// Advances the running key after group number `Grupo` (counting from 1).
void PProximaChave(uint16_t& Chave, int Grupo,
                   std::string_view TextoChave = CodificacaoCredencial::TextoChave);
// Decodes a stored credential. Never fails: the result ends before the first
// byte that decodes to 0, and a lone last character counts as that byte.
std::string FDecriptaString(std::string_view Texto,
                            std::string_view TextoChave = CodificacaoCredencial::TextoChave);
// The inverse: two characters from "0"-"9", "A"-"Z" per byte of the text.
// Every text without a zero byte decodes back to itself under the same key.
std::string FEncriptaString(std::string_view Texto,
                            std::string_view TextoChave = CodificacaoCredencial::TextoChave);
