/*
 * Renders one copy of the store as JSON, as metrics text or as a health verdict, each in a single
 * pass over the instances in their stored order. The answers share the tables of causes and states
 * and the time formatters, so a figure such as the restarts is drawn from the same counters in
 * each. Metrics are built by appending to one string through TFamilia, which makes the order of
 * its calls the order of the output.
 */
#include "service/RespostasEstado.h"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace {
using Json = nlohmann::json;
using Momento = std::chrono::system_clock::time_point;

// The causes a restart is counted by (all but "none").
constexpr TCausaInicio kCausas[] = {TCausaInicio::Habilitacao, TCausaInicio::Morte, TCausaInicio::Congelamento,
                                    TCausaInicio::FalhaSonda};
// An instance in a state missing from this list would have no sample of 1 in
// sentrova_instance_state, so a new state must be added here too.
constexpr TSituacaoInstancia kSituacoes[] = {
    TSituacaoInstancia::Desabilitada, TSituacaoInstancia::Carencia,    TSituacaoInstancia::Iniciando,
    TSituacaoInstancia::Respondendo,  TSituacaoInstancia::SemResposta, TSituacaoInstancia::LoginRecusado,
    TSituacaoInstancia::EmRecuo,      TSituacaoInstancia::PortaOcupada};

Json FMomentoOuNulo(const std::optional<Momento>& m) { return m ? Json(FMomentoIso8601(*m)) : Json(nullptr); }

// Adds up the same causes that are listed one by one, so the total in the JSON equals the sum of
// its parts.
std::uint64_t FTotalReinicios(const TRetratoInstancia& r) {
  std::uint64_t total = 0;
  for (TCausaInicio c : kCausas) total += r.Reinicios[static_cast<size_t>(c)];
  return total;
}

// Seconds since the epoch, as the text format writes a sample value.
std::string FSegundos(Momento m) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(m.time_since_epoch()).count();
  char texto[32];
  // The padding to three digits keeps the fraction right: 1005 ms gives "1.005", not "1.5".
  std::snprintf(texto, sizeof texto, "%lld.%03lld", static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000));
  return texto;
}

// Microseconds as seconds with six decimals, so none are lost: 1500 gives "0.001500".
std::string FDuracao(std::chrono::microseconds d) {
  char texto[32];
  std::snprintf(texto, sizeof texto, "%.6f", static_cast<double>(d.count()) / 1e6);
  return texto;
}

// One metric family: its HELP and TYPE lines, then its samples.
class TFamilia {
public:
  // The header goes out at once, so a family without samples still shows its HELP and TYPE lines.
  // The object only refers to the string and the name, and both must outlive it.
  TFamilia(std::string& saida, const char* nome, const char* tipo, const char* ajuda)
      : saida_(saida), nome_(nome) {
    saida_ += std::string("# HELP ") + nome + " " + ajuda + "\n# TYPE " + nome + " " + tipo + "\n";
  }
  // Appends one line, such as `name{id="a",state="b"} 1`; without labels the braces are left out.
  // Returning the object lets a one-sample family be written as a single expression.
  TFamilia& Amostra(const std::vector<std::pair<const char*, std::string>>& rotulos, const std::string& valor) {
    saida_ += nome_;
    if (!rotulos.empty()) {
      saida_ += '{';
      for (size_t i = 0; i < rotulos.size(); ++i) {
        if (i) saida_ += ',';
        saida_ += std::string(rotulos[i].first) + "=\"" + FEscapaRotulo(rotulos[i].second) + "\"";
      }
      saida_ += '}';
    }
    saida_ += " " + valor + "\n";
    return *this;
  }

private:
  std::string& saida_;
  const char* nome_;
};
}  // namespace

const char* FVersaoSentrova() { return SENTROVA_VERSAO; }

std::string FMomentoIso8601(Momento m) {
  using namespace std::chrono;
  // Rounds down, not towards zero, so that the time of day is never negative, even before 1970:
  // one millisecond before the epoch gives day 1969-12-31 and 23:59:59.999.
  const auto ms = floor<milliseconds>(m);
  const auto dia = floor<days>(ms);
  const year_month_day data{dia};
  const hh_mm_ss hora{ms - dia};
  char texto[40];
  std::snprintf(texto, sizeof texto, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(data.year()),
                static_cast<unsigned>(data.month()), static_cast<unsigned>(data.day()),
                static_cast<int>(hora.hours().count()), static_cast<int>(hora.minutes().count()),
                static_cast<int>(hora.seconds().count()), static_cast<int>(hora.subseconds().count()));
  return texto;
}

std::optional<Momento> FLeMomentoIso8601(const std::string& Texto) {
  using namespace std::chrono;
  // `lidos` starts at 0 because sscanf sets it only when it gets as far as %n.
  int ano, mes, dia, hora, minuto, segundo, milis, lidos = 0;
  // The count of 7 covers the numbers only and would also come back with another letter in place
  // of the final Z. %n is reached only after the Z matched, so `lidos` equal to 24 proves that the
  // whole text was consumed.
  if (Texto.size() != 24 ||
      std::sscanf(Texto.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ%n", &ano, &mes, &dia, &hora, &minuto, &segundo,
                  &milis, &lidos) != 7 ||
      lidos != 24)
    return std::nullopt;
  const year_month_day data{year(ano), month(static_cast<unsigned>(mes)), day(static_cast<unsigned>(dia))};
  // Refuses dates that do not exist, such as 30 February, and also a second of 60.
  if (!data.ok() || hora > 23 || minuto > 59 || segundo > 59) return std::nullopt;
  return sys_days(data) + hours(hora) + minutes(minuto) + seconds(segundo) + milliseconds(milis);
}

std::string FStatusJson(const TQuadroServico& Quadro, const TProcessoSentrova& Processo, Momento Agora) {
  const TRetratoServico& s = Quadro.Servico;
  Json raiz = {
      {"version", Processo.Versao},
      {"pid", Processo.Pid},
      {"started_at", FMomentoIso8601(s.Inicio)},
      {"now", FMomentoIso8601(Agora)},
      {"enabled", s.Habilitado},
      {"auto_recover", s.AutoRecover},
      {"next_restart", FMomentoOuNulo(s.ProximoReinicio)},
  };
  Json instancias = Json::array();
  for (const TRetratoInstancia& r : Quadro.Instancias) {
    Json reinicios = Json::object();
    for (TCausaInicio c : kCausas) reinicios[FNomeCausa(c)] = r.Reinicios[static_cast<size_t>(c)];
    Json falha = nullptr;
    if (r.MomentoUltimaFalha) falha = {{"at", FMomentoIso8601(*r.MomentoUltimaFalha)}, {"reason", r.UltimaFalha}};
    // A pid of 0 means no known process and is written as null. The probe's duration is null until
    // there has been a probe, so that its initial value is not read as a measurement.
    instancias.push_back({
        {"id", r.ID},
        {"address", r.Endereco},
        {"port", r.Porta},
        {"enabled", r.Habilitada},
        {"state", FNomeSituacao(r.Situacao)},
        {"pid", r.Pid ? Json(r.Pid) : Json(nullptr)},
        {"server_started_at", FMomentoOuNulo(r.InicioServidor)},
        {"restarts", FTotalReinicios(r)},
        {"restarts_by_cause", reinicios},
        {"last_failure", falha},
        {"last_probe_at", FMomentoOuNulo(r.MomentoUltimaSonda)},
        {"last_probe_duration_seconds",
         r.MomentoUltimaSonda ? Json(static_cast<double>(r.DuracaoUltimaSonda.count()) / 1e6) : Json(nullptr)},
        {"last_success_at", FMomentoOuNulo(r.MomentoUltimoSucesso)},
        {"server_version", r.VersaoServidor},
        {"attachments", r.NumConexoes},
        {"databases", r.NumBancos},
    });
  }
  raiz["instances"] = std::move(instancias);
  // Written on one line. With the library's default handler, dump would throw on a byte that is
  // not UTF-8, and one odd configured text would cost the whole answer.
  return raiz.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Works character by character on the original, so the backslashes it adds are not escaped again:
// `a"b\` becomes `a\"b\\`.
std::string FEscapaRotulo(const std::string& Valor) {
  std::string saida;
  saida.reserve(Valor.size());
  for (char c : Valor) {
    if (c == '\\') saida += "\\\\";
    else if (c == '"') saida += "\\\"";
    else if (c == '\n') saida += "\\n";
    else saida += c;
  }
  return saida;
}

// The text format wants all samples of a family together under its header, hence one loop over the
// instances per family instead of one block per instance. A new family must not be opened before
// the samples of the previous one are written.
std::string FMetricas(const TQuadroServico& Quadro, const TProcessoSentrova& Processo) {
  const auto& instancias = Quadro.Instancias;
  std::string m;
  TFamilia(m, "sentrova_build_info", "gauge", "Sentrova's version, in the label; always 1.")
      .Amostra({{"version", Processo.Versao}}, "1");
  TFamilia(m, "sentrova_start_time_seconds", "gauge", "When this Sentrova started, in seconds since the epoch.")
      .Amostra({}, FSegundos(Quadro.Servico.Inicio));
  TFamilia(m, "sentrova_enabled", "gauge", "Whether the instances are enabled (1) or disabled (0).")
      .Amostra({}, Quadro.Servico.Habilitado ? "1" : "0");
  {
    TFamilia f(m, "sentrova_instance_info", "gauge", "An instance's address, port and server version; always 1.");
    for (const auto& r : instancias)
      f.Amostra({{"id", r.ID}, {"address", r.Endereco}, {"port", r.Porta}, {"server_version", r.VersaoServidor}},
                "1");
  }
  {
    // Only Respondendo gives 1; a disabled or starting instance shows 0 here, although FSaude
    // passes over the disabled ones.
    TFamilia f(m, "sentrova_instance_up", "gauge", "Whether the instance answers its Services Manager (1) or not (0).");
    for (const auto& r : instancias)
      f.Amostra({{"id", r.ID}}, r.Situacao == TSituacaoInstancia::Respondendo ? "1" : "0");
  }
  {
    // Each instance gets a sample per state: three instances and the eight states make 24 lines,
    // with a single 1 per instance.
    TFamilia f(m, "sentrova_instance_state", "gauge", "The instance's state: 1 for the current one, 0 for the others.");
    for (const auto& r : instancias)
      for (TSituacaoInstancia s : kSituacoes)
        f.Amostra({{"id", r.ID}, {"state", FNomeSituacao(s)}}, r.Situacao == s ? "1" : "0");
  }
  {
    // With no known start the sample is left out, since a 0 would read as a start in 1970.
    TFamilia f(m, "sentrova_instance_server_start_time_seconds", "gauge",
               "When the instance's running server was started, in seconds since the epoch.");
    for (const auto& r : instancias)
      if (r.InicioServidor) f.Amostra({{"id", r.ID}}, FSegundos(*r.InicioServidor));
  }
  {
    // Causes with a count of zero are written too, so each series exists before its first restart.
    TFamilia f(m, "sentrova_instance_restarts_total", "counter", "Servers started after the first, by reason.");
    for (const auto& r : instancias)
      for (TCausaInicio c : kCausas)
        f.Amostra({{"id", r.ID}, {"reason", FNomeCausa(c)}}, std::to_string(r.Reinicios[static_cast<size_t>(c)]));
  }
  {
    TFamilia f(m, "sentrova_instance_last_probe_duration_seconds", "gauge",
               "How long the watchdog's last probe of the instance took.");
    for (const auto& r : instancias)
      if (r.MomentoUltimaSonda) f.Amostra({{"id", r.ID}}, FDuracao(r.DuracaoUltimaSonda));
  }
  {
    TFamilia f(m, "sentrova_instance_last_success_time_seconds", "gauge",
               "When a probe of the instance last attached, in seconds since the epoch.");
    for (const auto& r : instancias)
      if (r.MomentoUltimoSucesso) f.Amostra({{"id", r.ID}}, FSegundos(*r.MomentoUltimoSucesso));
  }
  {
    TFamilia f(m, "sentrova_instance_attachments", "gauge", "Attachments the server reported at the last probe that attached.");
    for (const auto& r : instancias) f.Amostra({{"id", r.ID}}, std::to_string(r.NumConexoes));
  }
  {
    TFamilia f(m, "sentrova_instance_databases", "gauge", "Databases in use the server reported at the last probe that attached.");
    for (const auto& r : instancias) f.Amostra({{"id", r.ID}}, std::to_string(r.NumBancos));
  }
  return m;
}

// Stops at the first enabled instance, in stored order, that is not Respondendo; one in its grace
// period or still starting therefore makes the answer unhealthy. Disabled instances are passed
// over, so with none enabled the result is healthy, with a count of 0.
TSaude FSaude(const TQuadroServico& Quadro) {
  int habilitadas = 0;
  for (const TRetratoInstancia& r : Quadro.Instancias) {
    if (!r.Habilitada) continue;
    ++habilitadas;
    if (r.Situacao != TSituacaoInstancia::Respondendo)
      return {false, "instância \"" + r.ID + "\" não responde (" + FNomeSituacao(r.Situacao) + ")"};
  }
  return {true, "ok: " + std::to_string(habilitadas) + " instância(s) habilitada(s) respondendo"};
}
