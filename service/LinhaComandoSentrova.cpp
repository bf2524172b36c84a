/*
 * Turns the program's arguments into a single action and lays out the usage text. Each argument is
 * looked up in one table; the loop only gathers flags, and precedence between them is settled
 * after it, so the order of known switches does not change the result.
 */
#include "service/LinhaComandoSentrova.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace {
struct TChave {
  std::string_view Nome;  // in lower case, after the leading '/' or '-'
  TLinhaComandoSentrova::TAcao Acao;
};
constexpr TChave kChaves[] = {
    {"install", TLinhaComandoSentrova::lcServico}, {"uninstall", TLinhaComandoSentrova::lcServico},
    {"silent", TLinhaComandoSentrova::lcServico},  {"check", TLinhaComandoSentrova::lcVerifica},
    {"status", TLinhaComandoSentrova::lcStatus},
    {"?", TLinhaComandoSentrova::lcUso},           {"h", TLinhaComandoSentrova::lcUso},
    {"help", TLinhaComandoSentrova::lcUso},        {"-help", TLinhaComandoSentrova::lcUso},
};

// Removes one leading mark only, which is why "--help" needs its own entry, "-help". An empty
// argument or a lone "/" gives null. Only A to Z are lowered, so the match does not depend on the
// locale.
const TChave* FChave(std::string_view argumento) {
  if (argumento.size() < 2 || (argumento[0] != '/' && argumento[0] != '-')) return nullptr;
  std::string nome(argumento.substr(1));
  std::transform(nome.begin(), nome.end(), nome.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  auto it = std::find_if(std::begin(kChaves), std::end(kChaves), [&](const TChave& c) { return c.Nome == nome; });
  return it == std::end(kChaves) ? nullptr : &*it;
}
}  // namespace

TLinhaComandoSentrova TLinhaComandoSentrova::FInterpreta(int argc, char** argv) {
  bool uso = false;
  bool verifica = false;
  bool status = false;
  // SILENT sets no flag: alone it still ends as lcServico, and it conflicts with nothing.
  bool instalacao = false;  // INSTALL or UNINSTALL
  for (int i = 1; i < argc; ++i) {
    const std::string argumento = argv[i];
    const TChave* chave = FChave(argumento);
    // The first unknown argument ends the parse, even after a request for usage: "/? /xyz" gives
    // lcInvalida.
    if (chave == nullptr) return {lcInvalida, "opção desconhecida: " + argumento};
    uso = uso || chave->Acao == lcUso;
    verifica = verifica || chave->Acao == lcVerifica;
    status = status || chave->Acao == lcStatus;
    instalacao = instalacao || chave->Nome == "install" || chave->Nome == "uninstall";
  }
  // Tested before the conflicts, so "/CHECK /INSTALL /?" shows the usage instead of an error.
  if (uso) return {lcUso, std::string()};
  if (verifica && instalacao) return {lcInvalida, "/CHECK não se combina com /INSTALL nem com /UNINSTALL"};
  if (status && (instalacao || verifica))
    return {lcInvalida, "/STATUS não se combina com /CHECK, /INSTALL nem /UNINSTALL"};
  if (status) return {lcStatus, std::string()};
  return {verifica ? lcVerifica : lcServico, std::string()};
}

std::vector<std::string> FLinhasUsoSentrova(const std::string& programa) {
  const std::pair<std::string_view, std::string_view> formas[] = {
      {"", "roda o serviço (como o gerenciador de serviços)"},
      {"/CHECK",
       "confere o Sentrova.ini ao lado do programa: o que\n"
       "supervisionaria e cada problema, sem iniciar\n"
       "nada; termina com 1 quando há um erro"},
      {"/STATUS",
       "pergunta ao serviço em execução como vai cada\n"
       "instância; termina com 0 quando todas as\n"
       "habilitadas respondem, 1 quando uma não\n"
       "responde, 3 quando o serviço não responde"},
      {"/INSTALL [/SILENT]", "instala o serviço (/SILENT: sem mensagem)"},
      {"/UNINSTALL [/SILENT]", "remove o serviço"},
      {"/?", "mostra este texto (também -h e --help)"},
  };
  // The longest form, "/UNINSTALL [/SILENT]", has 20 characters; with the blank after the program
  // name that is 21, which leaves two blanks before its description.
  const size_t largura = programa.size() + 23;
  std::vector<std::string> linhas{"Modo de Uso:"};
  for (const auto& [opcoes, descricao] : formas) {
    std::string inicio = programa + " " + std::string(opcoes);
    size_t pos = 0;
    // With "<=", an empty description would still give one line. The last piece sets pos to size +
    // 1, which ends the loop.
    while (pos <= descricao.size()) {
      size_t fim = std::min(descricao.find('\n', pos), descricao.size());
      // Pads to the description column, with at least one blank if the form reaches it. From the
      // second line on, inicio is empty, so the padding alone aligns the text.
      inicio.resize(std::max(inicio.size() + 1, largura), ' ');
      linhas.push_back("  " + inicio + std::string(descricao.substr(pos, fim - pos)));
      inicio.clear();
      pos = fim + 1;
    }
  }
  linhas.push_back("As opções começam com / ou - e valem em maiúsculas ou minúsculas.");
  return linhas;
}
