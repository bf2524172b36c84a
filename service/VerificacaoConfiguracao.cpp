/*
 * Builds a text report on one configuration file by running the same readers and converters whose
 * exceptions mark a bad setting. Descriptive lines go straight into the report, while warnings and
 * errors gather in two lists that are appended after them. A single error is enough to set Erro;
 * warnings alone do not.
 */
#include "service/VerificacaoConfiguracao.h"

#include <exception>

#include "common/IniFile.h"
#include "platform/LeituraArquivo.h"
#include "service/ConfiguracaoSupervisor.h"
#include "service/GerenciadorSistema.h"
#include "service/GerenciadorWeb.h"

TVerificacaoConfiguracao FVerificaConfiguracao(const std::string& arquivo) {
  TVerificacaoConfiguracao verificacao;
  std::vector<std::string> alertas;
  std::vector<std::string> erros;
  // Each check on its own: one refusal does not hide the next.
  auto fConfere = [&](const std::string& onde, auto&& confere) {
    try {
      // Nested calls catch their own exceptions, so a bad port is recorded and the enclosing check
      // goes on to the bind address.
      confere();
    } catch (const std::exception& e) {
      // The prefix names the setting, as in "[RESTART] TIME: " followed by the exception's
      // message; the outer check passes an empty one.
      erros.push_back(onde + e.what());
    }
  };
  verificacao.Linhas.push_back("Configuração: " + arquivo);

  const TLeituraArquivo leitura = FLeArquivoInteiro(arquivo);
  if (leitura.Estado == TLeituraArquivo::leErro)
    erros.push_back("Não foi possível abrir o arquivo \"" + arquivo + "\": " + leitura.Erro);
  // A missing file is only a warning, and the checks below still run for it.
  if (leitura.Estado == TLeituraArquivo::leAusente)
    alertas.push_back("\"" + arquivo + "\" não existe: o Sentrova usa os padrões e não supervisiona nada");
  // With an unreadable file the report holds just its name, the error and the count.
  if (leitura.Estado != TLeituraArquivo::leErro) {
    fConfere("", [&] {
      // If this throws, the remaining lines of this block are skipped, but the restart time below
      // is still checked because it is read from the text already loaded.
      TConfiguracaoSupervisor configuracao =
          TConfiguracaoSupervisor::FLe(arquivo, [&](const std::string& aviso) { alertas.push_back(aviso); });
      for (const auto& [id, registro] : configuracao.Registros)
        verificacao.Linhas.push_back("Instância " + id + ": " + registro->URL + ":" + registro->Porta +
                                     ", PATH " + registro->Caminho);
      if (configuracao.Registros.empty()) verificacao.Linhas.push_back("Nenhuma instância ([FB_<ID>]).");
      verificacao.Linhas.push_back("Página de status: " + configuracao.EnderecoManutencao + ":" +
                                   configuracao.PortaManutencao);
      const TConfiguracaoAlerta& alerta = configuracao.Alerta;
      verificacao.Linhas.push_back(alerta.Comando.empty()
                                       ? "Comando de alerta: nenhum."
                                       : "Comando de alerta: " + alerta.Comando + " (TIMEOUT " +
                                             std::to_string(alerta.Prazo.count()) + " s, COOLDOWN " +
                                             std::to_string(alerta.Intervalo.count()) + " s)");
      verificacao.Linhas.push_back(configuracao.CredencialManutencao.Ativa()
                                       ? "Controle de acesso da página: ligado (usuário e senha de "
                                         "MANTAINANCEUSER e MANTAINANCEPASSWORD)."
                                       : "Controle de acesso da página: desligado.");
      // The converted value is dropped, as only the exception matters. The port was already listed
      // above as written, so a refused one shows there and again among the errors.
      fConfere("[CONFIG] MANTAINANCEPORT: ", [&] { FConvertePorta(configuracao.PortaManutencao); });
      fConfere("[CONFIG] MANTAINANCEBIND: ", [&] { FConverteEnderecoIPv4(configuracao.EnderecoManutencao); });
    });
    const std::string hora = TIniMemoria(leitura.Conteudo).LeString("RESTART", "TIME", "");
    verificacao.Linhas.push_back(hora.empty() ? "Reinicialização da máquina: nenhuma."
                                              : "Reinicialização da máquina: diária, às " + hora + ".");
    // An empty time means no restart, so it is not converted; otherwise it would be up to the
    // converter to accept it.
    if (!hora.empty()) fConfere("[RESTART] TIME: ", [&] { FConverteHora(hora); });
  }

  // Appended only now, since warnings and errors turn up throughout the checks and would otherwise
  // mix with the description.
  for (const std::string& alerta : alertas) verificacao.Linhas.push_back("ALERTA: " + alerta);
  for (const std::string& erro : erros) verificacao.Linhas.push_back("ERRO: " + erro);
  verificacao.Erro = !erros.empty();
  // Two errors and one warning give "2 erro(s), 1 alerta(s)" with the sentence on the failed
  // start; no errors and one warning end in a plain full stop.
  verificacao.Linhas.push_back(std::to_string(erros.size()) + " erro(s), " + std::to_string(alertas.size()) +
                               " alerta(s)" +
                               (verificacao.Erro ? ": o Sentrova não iniciaria com este arquivo." : "."));
  return verificacao;
}
