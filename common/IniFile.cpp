/*
 * Parses INI text once, in the constructor, into sections that keep their entries in file order,
 * repeats included. Nothing is merged while parsing: lookups search backwards instead, and that is
 * what makes the last section and the last key win. The list of section names grows in step with
 * the sections, so an index into one is valid for the other.
 */
#include "common/IniFile.h"

#include "common/Errors.h"
#include "platform/LeituraArquivo.h"

namespace {
bool FEspacoOuControle(unsigned char c) { return c <= ' ' || c == 0x7F; }
bool FBranco(unsigned char c) { return c == ' ' || c == '\t'; }

template <typename Pred>
std::string_view FApara(std::string_view s, Pred descarta) {
  while (!s.empty() && descarta(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && descarta(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Bytes outside A-Z pass unchanged, so accented letters match only when their bytes are equal.
unsigned char FMinuscula(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
}  // namespace

bool FIgualSemCaixa(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FMinuscula(a[i]) != FMinuscula(b[i])) return false;
  return true;
}

TIniMemoria::TIniMemoria(std::string_view texto) {
  // A byte-order mark (UTF-8, as Windows editors write it) is no text.
  constexpr std::string_view Bom = "\xEF\xBB\xBF";
  if (texto.substr(0, Bom.size()) == Bom) texto.remove_prefix(Bom.size());
  Secao* atual = nullptr;
  while (!texto.empty()) {
    // Either character ends a line, so CR LF yields an extra empty line, which is skipped below.
    size_t fim = texto.find_first_of("\r\n");
    std::string_view linha = texto.substr(0, fim);
    texto.remove_prefix(fim == std::string_view::npos ? texto.size() : fim + 1);

    linha = FApara(linha, FEspacoOuControle);
    if (linha.empty() || linha.front() == ';') continue;
    if (linha.size() >= 2 && linha.front() == '[' && linha.back() == ']') {
      std::string nome(FApara(linha.substr(1, linha.size() - 2), FBranco));
      secoes_.push_back(Secao{nome, {}});
      nomesSecoes_.push_back(std::move(nome));
      // Taken anew after each push_back, which may move the sections and leave an older pointer
      // dangling.
      atual = &secoes_.back();
      continue;
    }
    // The first '=' splits the line: "a=b=c" is key "a" with value "b=c".
    size_t igual = linha.find('=');
    if (atual == nullptr || igual == std::string_view::npos) continue;
    atual->entradas.emplace_back(std::string(FApara(linha.substr(0, igual), FBranco)),
                                 std::string(FApara(linha.substr(igual + 1), FBranco)));
  }
}

TIniMemoria TIniMemoria::FCarrega(const std::string& caminho) {
  TLeituraArquivo leitura = FLeArquivoInteiro(caminho);
  switch (leitura.Estado) {
    case TLeituraArquivo::leAusente:
      return TIniMemoria();
    case TLeituraArquivo::leLido:
      return TIniMemoria(leitura.Conteudo);
    case TLeituraArquivo::leErro:
      break;
  }
  throw EErroArquivo("Não foi possível abrir o arquivo \"" + caminho + "\": " + leitura.Erro);
}

const TIniMemoria::Secao* TIniMemoria::FUltimaSecao(std::string_view nome) const {
  for (auto it = secoes_.rbegin(); it != secoes_.rend(); ++it)
    if (FIgualSemCaixa(it->nome, nome)) return &*it;
  return nullptr;
}

std::string TIniMemoria::LeString(std::string_view secao, std::string_view chave,
                                  std::string_view padrao) const {
  // Only the last section of that name is searched: a key present just in an earlier one gives the
  // default.
  if (const Secao* s = FUltimaSecao(secao))
    for (auto it = s->entradas.rbegin(); it != s->entradas.rend(); ++it)
      if (FIgualSemCaixa(it->first, chave)) return it->second;
  return std::string(padrao);
}

std::vector<std::string> TIniMemoria::Chaves(size_t indice) const {
  std::vector<std::string> chaves;
  if (indice < secoes_.size())
    for (const auto& [chave, valor] : secoes_[indice].entradas) chaves.push_back(chave);
  return chaves;
}
