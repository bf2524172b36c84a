/*
 * Turns the configuration file into checked settings plus one record per instance section, or
 * raises before the caller gets anything. FLe drives it: it loads the file, reports unknown names,
 * reads the general and alert settings, then takes the instance sections in file order. Each
 * section is validated, built into a record with its credentials decoded, and compared with the
 * sections accepted before it. The order matters, because FChavesInstancia converts the port
 * without checking it and so relies on PValidaInstancia having run.
 */
#include "service/ConfiguracaoSupervisor.h"

#include <algorithm>
#include <cctype>

#include "common/ConexaoServicos.h"
#include "common/Errors.h"
#include "common/FuncKelo.h"
#include "common/IniFile.h"
#include "platform/Aplicacao.h"
#include "platform/Processo.h"
#include "platform/TravaUnica.h"
#include "service/DiagnosticoConfiguracao.h"

namespace {
// FSecaoDeInstancia compares three characters with this and FCriaInformacoes drops three to get
// the ID, so a prefix of another length needs both changed.
const char* const kPrefixoInstancia = "FB_";
const auto kLimiteParadaPadrao = std::chrono::seconds(20);

// A whole number from `minimo` to `maximo`, written with digits only.
bool FNumeroEntre(const std::string& texto, int minimo, int maximo) {
  const std::optional<int> valor = FNumeroSoDigitos(texto);
  return valor && *valor >= minimo && *valor <= maximo;
}

// A host name or address with no blank, control character or quote: one
// argument of every command line it goes into.
bool FUrlValida(const std::string& url) {
  // Taking each byte as unsigned keeps UTF-8 bytes (0x80 and up) from being negative where char is
  // signed, which would refuse them as control characters.
  return !url.empty() && std::none_of(url.begin(), url.end(), [](unsigned char c) {
    return c <= ' ' || c == 0x7F || c == '"' || c == '\'';
  });
}

// The message quotes the value, so this is for values that may be shown; credentials are refused
// through the lambda in FLeCredencialManutencao instead.
[[noreturn]] void PRecusa(const std::string& secao, const std::string& chave, const std::string& valor,
                          const std::string& motivo) {
  throw EErro("Configuração inválida na seção \"" + secao + "\": " + chave + " \"" + valor + "\" " + motivo);
}

// Refuses the values of an instance section that could start or stop the
// wrong server, or put more than one argument on a command line.
void PValidaInstancia(const TIniMemoria& ini, const std::string& secao) {
  std::string porta = ini.LeString(secao, "PORT", "");
  if (!FNumeroEntre(porta, 1, 65535)) PRecusa(secao, "PORT", porta, "não é um número inteiro de 1 a 65535");
  std::string url = ini.LeString(secao, "URL", "");
  if (!FUrlValida(url)) PRecusa(secao, "URL", url, "está vazia ou tem brancos ou aspas");
  std::string caminho = ini.LeString(secao, "PATH", "");
  if (caminho.find('"') != std::string::npos) PRecusa(secao, "PATH", caminho, "tem aspas");
}

bool FSecaoDeInstancia(const std::string& secao) {
  return secao.size() >= 3 && FIgualSemCaixa(std::string_view(secao).substr(0, 3), kPrefixoInstancia);
}

// The value with the platform's directory separator at its end; an empty
// value becomes a lone separator. Only that separator counts as one.
std::string FComSeparadorFinal(std::string caminho) {
  // The empty test comes first because back() on an empty string is undefined.
  if (caminho.empty() || caminho.back() != FSeparadorDiretorio()) caminho.push_back(FSeparadorDiretorio());
  return caminho;
}

// A positive whole number written in decimal digits; raises EErroConversao
// quoting the text otherwise.
int FInteiroPositivo(const std::string& texto) {
  const std::optional<int> valor = FNumeroSoDigitos(texto);
  if (!valor || *valor < 1) throw EErroConversao("'" + texto + "' não é um número inteiro positivo");
  return *valor;
}

// The maintenance port's credentials. Refusals never quote them.
TCredencialManutencao FLeCredencialManutencao(const TIniMemoria& ini, const std::string& chave) {
  // Both are decoded before the checks below, which therefore judge the text a client has to send
  // and not the stored form.
  TCredencialManutencao credencial{FDecriptaString(ini.LeString("CONFIG", "MANTAINANCEUSER", ""), chave),
                                   FDecriptaString(ini.LeString("CONFIG", "MANTAINANCEPASSWORD", ""), chave)};
  auto fRecusa = [](const std::string& motivo) {
    throw EErro("Configuração inválida na seção \"CONFIG\": " + motivo);
  };
  // The two flags differ exactly when one of the pair is set and the other is not.
  if (credencial.Usuario.empty() != credencial.Senha.empty())
    fRecusa("MANTAINANCEUSER e MANTAINANCEPASSWORD vão juntos: defina os dois ou nenhum");
  // Basic authentication joins user and password with a colon and splits at the first one: user
  // "a:b" with password "c" would arrive as user "a" and password "b:c". A colon in the password
  // does no harm.
  if (credencial.Usuario.find(':') != std::string::npos)
    fRecusa("MANTAINANCEUSER tem ':', que a autenticação HTTP Basic não aceita num usuário");
  return credencial;
}

// A record from the instance section `secao`; its status fields are initial.
std::unique_ptr<TInformacoesBanco> FCriaInformacoes(const TIniMemoria& ini, const std::string& secao,
                                                    const std::string& chave) {
  auto registro = std::make_unique<TInformacoesBanco>();
  // Drops the prefix and keeps the case as written: "fb_Main" gives the ID "Main".
  registro->ID = secao.substr(3);
  registro->Caminho = FComSeparadorFinal(ini.LeString(secao, "PATH", ""));
  registro->URL = ini.LeString(secao, "URL", "");
  registro->Porta = ini.LeString(secao, "PORT", "");
  registro->Usuario = FDecriptaString(ini.LeString(secao, "USER_NAME", ""), chave);
  registro->Senha = FDecriptaString(ini.LeString(secao, "PASSWORD", ""), chave);
  return registro;
}

// Seconds from `minimo` to a day, written with digits only; the section is
// refused quoting the value otherwise.
std::chrono::seconds FSegundos(const TIniMemoria& ini, const std::string& secao, const std::string& chave,
                               int padrao, int minimo) {
  // The default passes through the same text and range check as a written value.
  const std::string texto = ini.LeString(secao, chave, std::to_string(padrao));
  if (!FNumeroEntre(texto, minimo, 86400))
    PRecusa(secao, chave, texto,
            minimo > 0 ? "não é um número inteiro positivo de segundos" : "não é um número inteiro de segundos");
  // The range check has already limited the number to 86400, so the conversion cannot overflow.
  return std::chrono::seconds(std::stol(texto));
}

// An empty command is accepted and means no alert, but TIMEOUT and COOLDOWN are still checked
// then, so a bad one refuses the whole configuration.
TConfiguracaoAlerta FLeAlerta(const TIniMemoria& ini) {
  TConfiguracaoAlerta alerta;
  alerta.Comando = ini.LeString("ALERT", "COMMAND", "");
  // A command that has text but splits into no arguments is refused at load, not at the first
  // event.
  if (!alerta.Comando.empty() && FDivideLinhaComando(alerta.Comando).empty())
    PRecusa("ALERT", "COMMAND", alerta.Comando, "não nomeia um programa");
  alerta.Prazo = FSegundos(ini, "ALERT", "TIMEOUT", 10, 1);
  alerta.Intervalo = FSegundos(ini, "ALERT", "COOLDOWN", 60, 0);
  return alerta;
}
}  // namespace

// The lambda takes an unsigned char because std::tolower is undefined for negative values other
// than EOF.
std::string FMinusculas(std::string texto) {
  std::transform(texto.begin(), texto.end(), texto.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return texto;
}

TConfiguracaoSupervisor TConfiguracaoSupervisor::FLe(const std::string& arquivo,
                                                     const std::function<void(const std::string&)>& aoNomeDesconhecido) {
  // Loading and every check raise before anything is replaced.
  TIniMemoria ini = TIniMemoria::FCarrega(arquivo);
  // Calling an empty std::function would throw, hence the test; the names are reported before the
  // checks so that a refused value does not hide them.
  if (aoNomeDesconhecido)
    for (const TNomeDesconhecido& nome : FNomesDesconhecidos(ini)) aoNomeDesconhecido(nome.Texto(arquivo));
  const std::string chave = FTextoChaveConfigurado(ini);
  TConfiguracaoSupervisor configuracao;
  configuracao.PrazoSonda = FConvertePrazo(ini.LeString("CONFIG", "PROBETIMEOUT", "3"));
  configuracao.PermissaoInicio = FConvertePrazo(ini.LeString("CONFIG", "STARTTIMEOUT", "30"));
  configuracao.MaxConexoes = FInteiroPositivo(ini.LeString("CONFIG", "MAXCONNECTIONS", "64"));
  // Only the text "1" turns this on; "true" or "yes" turns it off without a refusal.
  configuracao.AutoRecover = ini.LeString("CONFIG", "AUTORECOVER", "1") == "1";
  configuracao.PortaManutencao = ini.LeString("CONFIG", "MANTAINANCEPORT", "4751");
  configuracao.EnderecoManutencao = ini.LeString("CONFIG", "MANTAINANCEBIND", "0.0.0.0");
  const std::string padrao = std::to_string(kLimiteParadaPadrao.count());
  std::string limite = ini.LeString("CONFIG", "STOPTIMEOUT", padrao);
  if (!FNumeroEntre(limite, 1, 86400))
    PRecusa("CONFIG", "STOPTIMEOUT", limite, "não é um número inteiro positivo de segundos");
  configuracao.LimiteParada = std::chrono::seconds(std::stol(limite));
  configuracao.Alerta = FLeAlerta(ini);
  configuracao.CredencialManutencao = FLeCredencialManutencao(ini, chave);
  std::string recuo = ini.LeString("CONFIG", "RESTARTDELAYMAX", "60");
  // Zero is allowed here, unlike in STOPTIMEOUT, because it switches the holding back off.
  if (!FNumeroEntre(recuo, 0, 86400))
    PRecusa("CONFIG", "RESTARTDELAYMAX", recuo, "não é um número inteiro de segundos de 0 a 86400");
  configuracao.RecuoMaximo = std::chrono::seconds(std::stol(recuo));
  // Each instance section with what names it, to refuse two that are one.
  struct TLida {
    // A reference into the section list that the loop below walks, so an entry must not be used
    // once that list is gone.
    const std::string& Secao;
    TChavesInstancia Chaves;
  };
  std::vector<TLida> lidas;
  for (const std::string& secao : ini.Secoes()) {
    if (!FSecaoDeInstancia(secao)) continue;
    PValidaInstancia(ini, secao);
    std::unique_ptr<TInformacoesBanco> registro = FCriaInformacoes(ini, secao, chave);
    // The credential check is not given the section, so its error is raised again with the
    // section's name in front.
    try {
      TConexaoServicos::PValidaCredencial(registro->Usuario, registro->Senha);
    } catch (const EErro& e) {
      throw EErro("Configuração inválida na seção \"" + secao + "\": " + e.what());
    }
    TChavesInstancia chaves = FChavesInstancia(*registro);
    // Compares with the sections accepted so far, so each pair is seen once: three sections make
    // three comparisons. The first clash found, in the order name, path, server, gives the
    // message.
    for (const TLida& outra : lidas) {
      auto fRecusa = [&](const std::string& motivo) {
        throw EErro("Configuração inválida: as seções \"" + outra.Secao + "\" e \"" + secao + "\" " + motivo);
      };
      if (FIgualSemCaixa(outra.Secao, secao)) fRecusa("têm o mesmo nome (maiúsculas e minúsculas não contam)");
      if (outra.Chaves.Caminho == chaves.Caminho) fRecusa("têm o mesmo PATH \"" + chaves.Caminho + "\"");
      if (outra.Chaves.Servidor == chaves.Servidor) fRecusa("têm o mesmo servidor \"" + chaves.Servidor + "\"");
    }
    // The keys are moved only after the loop, since the refusals above still read them.
    lidas.push_back({secao, std::move(chaves)});
    // The ID is copied out first because the next line gives the record away.
    std::string id = registro->ID;
    configuracao.Registros.emplace_back(std::move(id), std::move(registro));
  }
  return configuracao;
}

// Porta must already be a checked number, as std::stol throws on text without digits. Going
// through a number makes "03050" and "3050" the same server.
TChavesInstancia FChavesInstancia(const TInformacoesBanco& registro) {
  return {FChaveDiretorio(registro.Caminho),
          FChaveEndereco(registro.URL) + "/" + std::to_string(std::stol(registro.Porta))};
}
