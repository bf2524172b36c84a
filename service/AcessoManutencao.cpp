/*
 * Decides whether a maintenance request may be answered. FDesafio takes the Authorization header
 * through FCredencialBasic, which checks the scheme, decodes the Base64 and splits user from
 * password, and then compares both parts with the configured ones. Each parsing step reports
 * failure as nullopt, which ends in the same challenge as wrong credentials.
 */
#include "service/AcessoManutencao.h"

#include "common/Log.h"
#include "service/ServidorHTTP.h"

namespace {
// The value of one Base64 character (RFC 4648, standard alphabet), or -1.
int FValorBase64(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Base64 with its padding; nothing for a text that is not.
std::optional<std::string> FDecodificaBase64(std::string_view texto) {
  if (texto.size() % 4 != 0) return std::nullopt;
  // At most two '=' count as padding; one anywhere else reaches FValorBase64, gives -1 and rejects
  // the text.
  size_t enchimento = 0;
  while (enchimento < 2 && enchimento < texto.size() && texto[texto.size() - 1 - enchimento] == '=') ++enchimento;
  std::string saida;
  unsigned acumulado = 0;
  int bits = 0;
  for (size_t i = 0; i < texto.size() - enchimento; ++i) {
    const int valor = FValorBase64(texto[i]);
    if (valor < 0) return std::nullopt;
    acumulado = (acumulado << 6) | static_cast<unsigned>(valor);
    bits += 6;
    // A byte is taken whenever eight bits are pending. For "QTpi" the values 16 and 19 give 12
    // bits, 1043; shifting right by 4 yields 65, 'A', and leaves 4 bits for the next byte.
    if (bits >= 8) {
      bits -= 8;
      saida += static_cast<char>((acumulado >> bits) & 0xFF);
    }
  }
  return saida;
}

bool FIguaisSemCaixa(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Setting bit 0x20 folds case correctly for ASCII letters only, which suffices against "Basic".
  for (size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  return true;
}
}  // namespace

std::optional<TCredencialManutencao> FCredencialBasic(std::string_view Cabecalho) {
  constexpr std::string_view Esquema = "Basic";
  // The size must exceed the scheme's, or the index of the space after it would be out of range.
  if (Cabecalho.size() <= Esquema.size() || !FIguaisSemCaixa(Cabecalho.substr(0, Esquema.size()), Esquema) ||
      Cabecalho[Esquema.size()] != ' ')
    return std::nullopt;
  std::string_view codigo = Cabecalho.substr(Esquema.size());
  while (!codigo.empty() && codigo.front() == ' ') codigo.remove_prefix(1);
  while (!codigo.empty() && codigo.back() == ' ') codigo.remove_suffix(1);
  const std::optional<std::string> texto = FDecodificaBase64(codigo);
  if (!texto) return std::nullopt;
  // Only the first colon separates, so "ana:x:y" gives the user "ana" and the password "x:y".
  const size_t separador = texto->find(':');
  if (separador == std::string::npos) return std::nullopt;
  return TCredencialManutencao{texto->substr(0, separador), texto->substr(separador + 1)};
}

bool FIguaisTempoConstante(std::string_view Recebido, std::string_view Esperado) {
  // Besides giving the answer for an empty expected text, this keeps the modulo below from
  // dividing by zero.
  if (Esperado.empty()) return Recebido.empty();
  // Every byte received is compared, with the expected text gone round
  // when it is shorter: no branch or early end on the contents.
  unsigned diferenca = Recebido.size() != Esperado.size() ? 1u : 0u;
  // The length difference is already in `diferenca`, so "abab" is refused against "ab" although
  // every byte matches when the expected text wraps round.
  for (size_t i = 0; i < Recebido.size(); ++i)
    diferenca |= static_cast<unsigned char>(Recebido[i]) ^ static_cast<unsigned char>(Esperado[i % Esperado.size()]);
  return diferenca == 0;
}

TAcessoManutencao::TAcessoManutencao(TCredencialManutencao Credencial) : Credencial_(std::move(Credencial)) {}

std::string TAcessoManutencao::FDesafio(const TRequisicaoHTTP& Requisicao) const {
  if (!Ativo()) return std::string();
  // A request without credentials is challenged without a log line; only credentials that were
  // sent and failed are logged.
  if (Requisicao.Autorizacao.empty()) return Desafio;
  const std::optional<TCredencialManutencao> recebida = FCredencialBasic(Requisicao.Autorizacao);
  // Both compared, whatever the first gives.
  const bool usuario = recebida && FIguaisTempoConstante(recebida->Usuario, Credencial_.Usuario);
  const bool senha = recebida && FIguaisTempoConstante(recebida->Senha, Credencial_.Senha);
  // The single & evaluates both results, where && would branch on the user name alone.
  if (usuario & senha) return std::string();
  FLog().PAlerta(this, "Acesso recusado na porta de manutenção: credenciais erradas de " + Requisicao.IP);
  return Desafio;
}
