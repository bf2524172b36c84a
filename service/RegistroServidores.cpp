/*
 * Keeps a tab-separated text record of servers and takes over or ends the processes it names.
 * FGrava and FLe mirror each other through the escaping helpers, so field order and escapes must
 * change on both sides together. FAdotaAnteriores sorts such records into processes to keep and
 * processes to end, and PEncerraAnteriores ends a list of taken-over processes.
 */
#include "service/RegistroServidores.h"

#include <algorithm>

#include "common/FuncKelo.h"
#include "common/IniFile.h"
#include "platform/GravacaoArquivo.h"
#include "platform/LeituraArquivo.h"

namespace {
const char* const kArquivo = "ServidoresIniciados.txt";
const char* const kCabecalho = "# Servidores iniciados pelo Sentrova: instância, pid, início, comando, linha\n";

// Every field is one text without tab or line break: backslash, tab, line
// breaks and NUL are written as \\, \t, \n, \r and \0.
std::string FEscapa(const std::string& texto) {
  std::string r;
  for (char c : texto) {
    switch (c) {
      case '\\': r += "\\\\"; break;
      case '\t': r += "\\t"; break;
      case '\n': r += "\\n"; break;
      case '\r': r += "\\r"; break;
      case '\0': r += "\\0"; break;
      default: r += c;
    }
  }
  return r;
}

// Undoes FEscapa. A backslash at the end or before an unknown letter gives nothing, which makes
// FLeLinha reject the whole line instead of keeping a damaged field.
std::optional<std::string> FDesescapa(std::string_view texto) {
  std::string r;
  for (size_t i = 0; i < texto.size(); ++i) {
    if (texto[i] != '\\') {
      r += texto[i];
      continue;
    }
    // Steps onto the character after the backslash; without the check, a text ending in a
    // backslash would be read past its end.
    if (++i == texto.size()) return std::nullopt;
    switch (texto[i]) {
      case '\\': r += '\\'; break;
      case 't': r += '\t'; break;
      case 'n': r += '\n'; break;
      case 'r': r += '\r'; break;
      case '0': r += '\0'; break;
      default: return std::nullopt;
    }
  }
  return r;
}

// Splits at raw tabs first and unescapes each piece afterwards. This order matters: a tab inside a
// field is stored as backslash and t, so it cannot be taken for a separator.
std::optional<TServidorRegistrado> FLeLinha(std::string_view linha) {
  std::vector<std::string> campos;
  size_t inicio = 0;
  for (;;) {
    size_t fim = linha.find('\t', inicio);
    std::optional<std::string> campo = FDesescapa(linha.substr(inicio, fim == std::string_view::npos ? fim : fim - inicio));
    if (!campo) return std::nullopt;
    campos.push_back(std::move(*campo));
    if (fim == std::string_view::npos) break;
    inicio = fim + 1;
  }
  // The start time may not be empty, while the ID and both command texts may.
  if (campos.size() != 5 || campos[2].empty()) return std::nullopt;
  const std::optional<int> pid = FNumeroSoDigitos(campos[1]);
  if (!pid || *pid <= 0) return std::nullopt;
  // The file order is ID, pid, start, command, line, but the struct holds the line second, hence
  // field 4 before the identity.
  return TServidorRegistrado{campos[0], campos[4], {*pid, campos[2], campos[3]}};
}
}  // namespace

TRegistroServidores::TRegistroServidores(const std::string& DiretorioAplicacao)
    : Arquivo_(DiretorioAplicacao + kArquivo) {}

std::vector<TServidorRegistrado> TRegistroServidores::FLe() const {
  std::vector<TServidorRegistrado> servidores;
  TLeituraArquivo leitura = FLeArquivoInteiro(Arquivo_);
  if (leitura.Estado != TLeituraArquivo::leLido) return servidores;
  std::string_view texto = leitura.Conteudo;
  while (!texto.empty()) {
    size_t fim = texto.find('\n');
    std::string_view linha = texto.substr(0, fim);
    // A last line without a line feed consumes all that is left, so the loop ends.
    texto.remove_prefix(fim == std::string_view::npos ? texto.size() : fim + 1);
    if (linha.empty() || linha.front() == '#') continue;
    if (std::optional<TServidorRegistrado> s = FLeLinha(linha)) servidores.push_back(std::move(*s));
  }
  return servidores;
}

std::string TRegistroServidores::FGrava(const std::vector<TServidorRegistrado>& Servidores) const {
  std::string texto = kCabecalho;
  for (const TServidorRegistrado& s : Servidores)
    texto += FEscapa(s.ID) + "\t" + std::to_string(s.Identidade.Pid) + "\t" + FEscapa(s.Identidade.Inicio) + "\t" +
             FEscapa(s.Identidade.Comando) + "\t" + FEscapa(s.LinhaComando) + "\n";
  return FSubstituiArquivo(Arquivo_, texto);
}

TServidoresAnteriores FAdotaAnteriores(
    const std::vector<TServidorRegistrado>& Registrados,
    const std::function<std::optional<std::string>(const std::string& ID)>& LinhaAtual,
    const std::function<std::function<void()>(const TServidorRegistrado&)>& AoTerminar) {
  TServidoresAnteriores anteriores;
  for (const TServidorRegistrado& registro : Registrados) {
    const std::optional<std::string> linha = LinhaAtual(registro.ID);
    // An empty optional never equals a string, so an instance not configured is not kept.
    bool mantido = linha == registro.LinhaComando;
    // The first record in the given order wins, whatever the case of the ID. Only servers really
    // taken over are in this list, so an earlier record whose process has ended does not block a
    // later one.
    for (const TServidorAdotado& a : anteriores.Adotados)
      if (FIgualSemCaixa(a.Registro.ID, registro.ID)) mantido = false;
    std::string erro;
    std::unique_ptr<TProcesso> processo =
        TProcesso::FAdota(registro.Identidade, mantido ? AoTerminar(registro) : std::function<void()>(), erro);
    if (!processo) continue;  // ended, or another process now: not ours
    (mantido ? anteriores.Adotados : anteriores.AEncerrar).push_back({registro, std::move(processo)});
  }
  return anteriores;
}

void PEncerraAnteriores(std::vector<TServidorAdotado>& Servidores, std::chrono::milliseconds Limite) {
  // All are asked to end before any is waited for, so they shut down side by side and share one
  // deadline. With a limit of 10 s, if the first takes 4 s, the second has 6 s left; a deadline
  // already past becomes a wait of zero.
  for (TServidorAdotado& s : Servidores) s.Processo->Termina();
  const auto ate = std::chrono::steady_clock::now() + Limite;
  for (TServidorAdotado& s : Servidores) {
    const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(ate - std::chrono::steady_clock::now());
    if (!s.Processo->AguardaFim(std::max(resta, std::chrono::milliseconds(0)))) s.Processo->Mata();
  }
  // Waits again for those just killed. Each wait has the full limit, so the call can last longer
  // than `Limite`.
  for (TServidorAdotado& s : Servidores) s.Processo->AguardaFim(Limite);
}
