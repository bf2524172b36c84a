/*
 * Exercises the board that keeps one record per server instance, and the three answers drawn from
 * it: status JSON, metrics text and health. FEvento and FRelato build the events and probe
 * reports, and QuadroHabilitado supplies a board already configured and enabled. A test feeds that
 * board through PEvento and PSonda, takes a snapshot with FQuadro, then compares its fields or
 * hands it to FStatusJson, FMetricas or FSaude. Since the renderers work on the snapshot alone, a
 * test may alter its copy before rendering. The last test runs writers and readers on one board at
 * the same time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "service/QuadroInstancias.h"
#include "service/RespostasEstado.h"

namespace {

using Momento = std::chrono::system_clock::time_point;
using namespace std::chrono_literals;

// Moments of events and probes are this constant plus an offset rather than a clock reading, so
// results can be compared exactly. Its 120 ms fraction makes the millisecond digits show in
// rendered text.
const Momento kT0 = Momento(std::chrono::milliseconds(1797584703120));  // 2026-12-18T09:05:03.120Z

// The moment defaults to kT0, so a case that gives none can still expect kT0 as the time of its
// failure.
TEventoInstancia FEvento(TTipoEvento tipo, const std::string& id, long long pid = 0,
                         TCausaInicio causa = TCausaInicio::Nenhuma, std::string motivo = {}, Momento m = kT0) {
  TEventoInstancia e;
  e.Tipo = tipo;
  e.ID = id;
  e.Pid = pid;
  e.Causa = causa;
  e.Motivo = std::move(motivo);
  e.Momento = m;
  return e;
}

// The duration is fixed at 2.5 ms. Its half millisecond matters later: a success at start + 2.5 ms
// shows whether rendering rounds or cuts to milliseconds. Server details are filled only on
// request, so a plain report has an empty Informacoes.
TRelatoSonda FRelato(TResultadoSonda r, Momento inicio = kT0, bool comInfo = false) {
  TRelatoSonda relato;
  relato.Resultado = r;
  relato.Inicio = inicio;
  relato.Duracao = 2500us;
  if (comInfo) {
    TInformacoesServidor info;
    info.VersaoServidor = "LI-V3.0.11.33637 Firebird 3.0";
    info.NumConexoes = 3;
    info.NumBancos = 2;
    relato.Informacoes = info;
  }
  return relato;
}

// A store with instances A and B, enabled.
struct QuadroHabilitado {
  TQuadroInstancias quadro;
  QuadroHabilitado() {
    // Configuration comes before enabling. Index 0 is A and index 1 is B in the snapshots that
    // follow, since instances keep the order given here.
    quadro.PConfigura({{"A", "127.0.0.1", "3051"}, {"B", "localhost", "3052"}}, true);
    quadro.PHabilita();
  }
  // Returns a copy because the snapshot it is taken from ends with this call. Each call takes a
  // new snapshot, so two calls may differ if something was fed in between; at() throws on a bad
  // index.
  TRetratoInstancia Retrato(size_t i) const { return quadro.FQuadro().Instancias.at(i); }
};

// Reinicios is indexed by cause, and a scoped enum does not convert to an index by itself.
size_t FCausa(TCausaInicio c) { return static_cast<size_t>(c); }

}  // namespace

TEST(QuadroInstancias, VidaDeUmServidorPelosEventosESondas) {
  QuadroHabilitado q;
  EXPECT_EQ(q.Retrato(0).Situacao, TSituacaoInstancia::Carencia);
  EXPECT_TRUE(q.Retrato(0).Habilitada);

  // The lower-case id reaches instance A: events find their instance without regard to case.
  q.quadro.PEvento(FEvento(TTipoEvento::Iniciado, "a", 100, TCausaInicio::Habilitacao));
  TRetratoInstancia r = q.Retrato(0);
  EXPECT_EQ(r.Situacao, TSituacaoInstancia::Iniciando);
  EXPECT_EQ(r.Pid, 100);
  EXPECT_EQ(r.InicioServidor, kT0);
  EXPECT_EQ(r.Reinicios, (std::array<std::uint64_t, 5>{})) << "the first start is no restart";

  // A quiet attempt of a server in its start allowance judges nothing.
  q.quadro.PSonda("A", FRelato(TResultadoSonda::ForaDoAr, kT0 + 1s), false);
  EXPECT_EQ(q.Retrato(0).Situacao, TSituacaoInstancia::Iniciando);
  EXPECT_FALSE(q.Retrato(0).MomentoUltimaFalha);

  // An answer counts even when the last argument is false. That argument only holds back the
  // verdict on a probe that got no response.
  q.quadro.PSonda("A", FRelato(TResultadoSonda::Ativo, kT0 + 2s, true), false);
  r = q.Retrato(0);
  EXPECT_EQ(r.Situacao, TSituacaoInstancia::Respondendo);
  EXPECT_EQ(r.MomentoUltimaSonda, kT0 + 2s);
  EXPECT_EQ(r.DuracaoUltimaSonda, 2500us);
  // A success is dated at the end of the probe, start plus duration: kT0 + 2 s + 2.5 ms.
  EXPECT_EQ(r.MomentoUltimoSucesso, kT0 + 2s + 2500us);
  EXPECT_EQ(r.VersaoServidor, "LI-V3.0.11.33637 Firebird 3.0");
  EXPECT_EQ(r.NumConexoes, 3);
  EXPECT_EQ(r.NumBancos, 2);

  // The pid matches the one on record, so pid and start time are cleared and the end becomes a
  // failure. The kept text is the event's code, a colon and the reason.
  q.quadro.PEvento(FEvento(TTipoEvento::Encerrado, "A", 100, TCausaInicio::Nenhuma, "encerrado por um sinal", kT0 + 3s));
  r = q.Retrato(0);
  EXPECT_EQ(r.Situacao, TSituacaoInstancia::SemResposta);
  EXPECT_EQ(r.Pid, 0);
  EXPECT_FALSE(r.InicioServidor);
  EXPECT_EQ(r.UltimaFalha, "ended: encerrado por um sinal");
  EXPECT_EQ(r.MomentoUltimaFalha, kT0 + 3s);
  // What the last successful probe found stays.
  EXPECT_EQ(r.VersaoServidor, "LI-V3.0.11.33637 Firebird 3.0");

  q.quadro.PEvento(FEvento(TTipoEvento::Iniciado, "A", 101, TCausaInicio::Morte, {}, kT0 + 4s));
  // The end of the frozen server replaced by a later start leaves the new one's pid.
  q.quadro.PEvento(FEvento(TTipoEvento::Iniciado, "A", 102, TCausaInicio::Congelamento, {}, kT0 + 5s));
  // Pid 101 is no longer the current one, 102 is, so this late end must clear neither the pid nor
  // the start time.
  q.quadro.PEvento(FEvento(TTipoEvento::Encerrado, "A", 101, TCausaInicio::Nenhuma, {}, kT0 + 6s));
  r = q.Retrato(0);
  EXPECT_EQ(r.Pid, 102);
  EXPECT_EQ(r.InicioServidor, kT0 + 5s);
  EXPECT_EQ(r.Reinicios[FCausa(TCausaInicio::Morte)], 1u);
  EXPECT_EQ(r.Reinicios[FCausa(TCausaInicio::Congelamento)], 1u);
  // The very first start was by enable and stays uncounted; the two later ones each raised the
  // counter of their own cause.
  EXPECT_EQ(r.Reinicios[FCausa(TCausaInicio::Habilitacao)], 0u);
  // B heard nothing.
  EXPECT_EQ(q.Retrato(1).Situacao, TSituacaoInstancia::Carencia);
  EXPECT_EQ(q.Retrato(1).Pid, 0);
}

TEST(QuadroInstancias, CadaEventoESondaLevaASuaSituacao) {
  struct Caso {
    const char* nome;
    std::function<void(TQuadroInstancias&)> acao;
    TSituacaoInstancia situacao;
    const char* falha;  // nullptr: no failure kept
  };
  // Each row acts on a new board, where A begins in Carencia with no failure. The failure text is
  // a code alone ("frozen") or, when the event has a reason, code and reason ("backing_off: 8 s").
  // The two rows with SemResposta differ only in the last argument of PSonda: true brings the
  // verdict "down", false changes nothing. A local failure changes nothing even with true, and an
  // event for the unknown id C leaves A alone.
  const Caso casos[] = {
      {"inicio falhou", [](auto& q) { q.PEvento(FEvento(TTipoEvento::InicioFalhou, "A", 0, TCausaInicio::Habilitacao, "sem programa")); },
       TSituacaoInstancia::SemResposta, "start_failed: sem programa"},
      {"congelado", [](auto& q) { q.PEvento(FEvento(TTipoEvento::Congelado, "A", 7)); }, TSituacaoInstancia::SemResposta, "frozen"},
      {"caiu", [](auto& q) { q.PEvento(FEvento(TTipoEvento::Caiu, "A")); }, TSituacaoInstancia::SemResposta, "down"},
      {"voltou", [](auto& q) { q.PEvento(FEvento(TTipoEvento::Voltou, "A")); }, TSituacaoInstancia::Respondendo, nullptr},
      {"em recuo", [](auto& q) { q.PEvento(FEvento(TTipoEvento::EmRecuo, "A", 0, TCausaInicio::Nenhuma, "8 s")); },
       TSituacaoInstancia::EmRecuo, "backing_off: 8 s"},
      {"login recusado", [](auto& q) { q.PEvento(FEvento(TTipoEvento::LoginRecusado, "A")); }, TSituacaoInstancia::LoginRecusado, "login_refused"},
      {"porta ocupada", [](auto& q) { q.PEvento(FEvento(TTipoEvento::PortaOcupada, "A", 0, TCausaInicio::Nenhuma, "nc")); },
       TSituacaoInstancia::PortaOcupada, "port_taken: nc"},
      {"parvex", [](auto& q) { q.PEvento(FEvento(TTipoEvento::Parvex, "A")); }, TSituacaoInstancia::Carencia, nullptr},
      {"sonda recusada", [](auto& q) { q.PSonda("A", FRelato(TResultadoSonda::Recusado), false); },
       TSituacaoInstancia::LoginRecusado, "login_refused"},
      {"sonda sem resposta julgada", [](auto& q) { q.PSonda("A", FRelato(TResultadoSonda::SemResposta), true); },
       TSituacaoInstancia::SemResposta, "down"},
      {"sonda sem resposta quieta", [](auto& q) { q.PSonda("A", FRelato(TResultadoSonda::SemResposta), false); },
       TSituacaoInstancia::Carencia, nullptr},
      {"falha local", [](auto& q) { q.PSonda("A", FRelato(TResultadoSonda::FalhaLocal), true); }, TSituacaoInstancia::Carencia, nullptr},
      {"outra instancia", [](auto& q) { q.PEvento(FEvento(TTipoEvento::Caiu, "C")); }, TSituacaoInstancia::Carencia, nullptr},
  };
  for (const Caso& c : casos) {
    QuadroHabilitado q;
    c.acao(q.quadro);
    const TRetratoInstancia r = q.Retrato(0);
    EXPECT_EQ(r.Situacao, c.situacao) << c.nome;
    if (c.falha) {
      EXPECT_EQ(r.UltimaFalha, c.falha) << c.nome;
      // Holds for the failing probes too: a failure is dated at the probe's start, kT0, and not at
      // start + 2.5 ms as a success is.
      EXPECT_EQ(r.MomentoUltimaFalha, kT0) << c.nome;
    } else {
      EXPECT_FALSE(r.MomentoUltimaFalha) << c.nome;
    }
  }
}

TEST(QuadroInstancias, DesabilitadaNaoMudaDeSituacaoESuaParadaNaoEFalha) {
  QuadroHabilitado q;
  q.quadro.PEvento(FEvento(TTipoEvento::Iniciado, "A", 100, TCausaInicio::Habilitacao));
  // The disable must precede the end of the process. With the instance still enabled, the same
  // event would be kept as a failure.
  q.quadro.PDesabilita();
  q.quadro.PEvento(FEvento(TTipoEvento::Encerrado, "A", 100));
  // A successful report that arrives after the disable must not bring the state back to
  // Respondendo.
  q.quadro.PSonda("A", FRelato(TResultadoSonda::Ativo, kT0, true), true);
  const TQuadroServico quadro = q.quadro.FQuadro();
  EXPECT_FALSE(quadro.Servico.Habilitado);
  // Refers into the local snapshot, which therefore has to be a named variable that outlives it.
  const TRetratoInstancia& r = quadro.Instancias[0];
  EXPECT_FALSE(r.Habilitada);
  EXPECT_EQ(r.Situacao, TSituacaoInstancia::Desabilitada);
  EXPECT_EQ(r.Pid, 0);
  EXPECT_FALSE(r.MomentoUltimaFalha);
  // An enable again: a start after the first, by the enable.
  q.quadro.PHabilita();
  // Disabling does not forget that the server had started before, so this start counts as a
  // restart by enable.
  q.quadro.PEvento(FEvento(TTipoEvento::Iniciado, "A", 200, TCausaInicio::Habilitacao));
  EXPECT_EQ(q.Retrato(0).Reinicios[FCausa(TCausaInicio::Habilitacao)], 1u);
  EXPECT_EQ(q.Retrato(0).Situacao, TSituacaoInstancia::Iniciando);
}

TEST(QuadroInstancias, NovaConfiguracaoMantemOQueSabiaDasMesmasInstancias) {
  QuadroHabilitado q;
  q.quadro.PEvento(FEvento(TTipoEvento::Iniciado, "A", 100, TCausaInicio::Habilitacao));
  q.quadro.PEvento(FEvento(TTipoEvento::Iniciado, "A", 101, TCausaInicio::Morte));
  // The new list drops B, adds C and names A twice, in different case. "a" comes first, so it
  // inherits A's pid 101 and its restart count while taking the new spelling, address and port;
  // the later "A" is discarded.
  q.quadro.PConfigura({{"C", "127.0.0.1", "3053"}, {"a", "127.0.0.2", "3061"}, {"A", "x", "1"}}, false);
  const TQuadroServico quadro = q.quadro.FQuadro();
  ASSERT_EQ(quadro.Instancias.size(), 2u) << "B went; an ID that repeats names its first section";
  EXPECT_EQ(quadro.Instancias[0].ID, "C");
  EXPECT_EQ(quadro.Instancias[0].Reinicios, (std::array<std::uint64_t, 5>{}));
  const TRetratoInstancia& a = quadro.Instancias[1];
  EXPECT_EQ(a.ID, "a");
  EXPECT_EQ(a.Endereco, "127.0.0.2");
  EXPECT_EQ(a.Porta, "3061");
  EXPECT_EQ(a.Reinicios[FCausa(TCausaInicio::Morte)], 1u);
  EXPECT_EQ(a.Pid, 101);
  EXPECT_FALSE(quadro.Servico.AutoRecover);
}

TEST(RespostasEstado, MomentoEmIso8601Utc) {
  EXPECT_EQ(FMomentoIso8601(Momento{}), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(FMomentoIso8601(kT0), "2026-12-18T09:05:03.120Z");
  // Microseconds are cut, not rounded: 120.999 ms is still written as .120.
  EXPECT_EQ(FMomentoIso8601(kT0 + 999us), "2026-12-18T09:05:03.120Z");
  EXPECT_EQ(FLeMomentoIso8601("2026-12-18T09:05:03.120Z"), kT0);
  EXPECT_EQ(FLeMomentoIso8601(FMomentoIso8601(Momento{})), Momento{});
  // The reader accepts just the form the writer produces. Refused here are an empty text, absent
  // milliseconds, month 13, hour 24, a space in place of the T, and a trailing character.
  for (const char* errado : {"", "2026-12-18T09:05:03Z", "2026-13-18T09:05:03.120Z", "2026-12-18T24:05:03.120Z",
                             "2026-12-18 09:05:03.120Z", "2026-12-18T09:05:03.120Zx"})
    EXPECT_FALSE(FLeMomentoIso8601(errado)) << errado;
}

TEST(RespostasEstado, StatusJsonTrazOServicoECadaInstancia) {
  QuadroHabilitado q;
  q.quadro.PDefineProximoReinicio(kT0 + 24h);
  q.quadro.PEvento(FEvento(TTipoEvento::Iniciado, "A", 100, TCausaInicio::Habilitacao));
  q.quadro.PSonda("A", FRelato(TResultadoSonda::Ativo, kT0 + 1s, true), true);
  q.quadro.PEvento(FEvento(TTipoEvento::Congelado, "A", 100, TCausaInicio::Nenhuma, "", kT0 + 2s));
  q.quadro.PEvento(FEvento(TTipoEvento::Iniciado, "A", 101, TCausaInicio::Congelamento, {}, kT0 + 3s));
  TQuadroServico quadro = q.quadro.FQuadro();
  // Changes the snapshot only; the board keeps "B". The JSON parser rejects malformed UTF-8, so
  // the renderer has to replace the byte E9, and the id comes back as B followed by U+FFFD (EF BF
  // BD).
  quadro.Instancias[1].ID = "B\xE9";  // not UTF-8 (a Windows-1252 section name)
  const auto j = nlohmann::json::parse(FStatusJson(quadro, {"9.8.7", 4242}, kT0 + 4s));
  EXPECT_EQ(j["version"], "9.8.7");
  EXPECT_EQ(j["pid"], 4242);
  EXPECT_EQ(j["now"], "2026-12-18T09:05:07.120Z");
  EXPECT_EQ(j["enabled"], true);
  EXPECT_EQ(j["auto_recover"], true);
  EXPECT_EQ(j["next_restart"], "2026-12-19T09:05:03.120Z");
  // No input of the test sets this moment, so only its shape is checked.
  EXPECT_TRUE(std::regex_match(j["started_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
  ASSERT_EQ(j["instances"].size(), 2u);
  const auto& a = j["instances"][0];
  EXPECT_EQ(a["id"], "A");
  EXPECT_EQ(a["address"], "127.0.0.1");
  EXPECT_EQ(a["port"], "3051");
  EXPECT_EQ(a["state"], "starting");
  EXPECT_EQ(a["pid"], 101);
  EXPECT_EQ(a["server_started_at"], "2026-12-18T09:05:06.120Z");
  EXPECT_EQ(a["restarts"], 1);
  // Compares the whole object, so an additional key would fail as well. There are four keys
  // although Reinicios has five slots.
  EXPECT_EQ(a["restarts_by_cause"], (nlohmann::json{{"enable", 0}, {"death", 0}, {"freeze", 1}, {"failed_probes", 0}}));
  // The later start moved the state to "starting" but did not erase the last failure, which keeps
  // its own time, kT0 + 2 s.
  EXPECT_EQ(a["last_failure"]["reason"], "frozen");
  EXPECT_EQ(a["last_failure"]["at"], "2026-12-18T09:05:05.120Z");
  EXPECT_EQ(a["last_probe_at"], "2026-12-18T09:05:04.120Z");
  EXPECT_DOUBLE_EQ(a["last_probe_duration_seconds"].get<double>(), 0.0025);
  // The probe ended at kT0 + 1 s + 2.5 ms, that is 04.1225, cut to 04.122.
  EXPECT_EQ(a["last_success_at"], "2026-12-18T09:05:04.122Z");
  EXPECT_EQ(a["server_version"], "LI-V3.0.11.33637 Firebird 3.0");
  EXPECT_EQ(a["attachments"], 3);
  EXPECT_EQ(a["databases"], 2);
  const auto& b = j["instances"][1];
  EXPECT_EQ(b["id"], "B\xEF\xBF\xBD");
  EXPECT_EQ(b["state"], "grace");
  EXPECT_TRUE(b["pid"].is_null());
  EXPECT_TRUE(b["last_failure"].is_null());
  EXPECT_TRUE(b["last_probe_at"].is_null());
  EXPECT_TRUE(b["last_success_at"].is_null());
}

TEST(RespostasEstado, MetricasUmaAjudaEUmTipoPorFamiliaERotulosEscapados) {
  QuadroHabilitado q;
  // The second id holds a quote, a backslash and a line break, the three characters that the
  // metrics format escapes in a label value.
  q.quadro.PConfigura({{"A", "127.0.0.1", "3051"}, {"x\"y\\z\nw", "localhost", "3052"}}, true);
  q.quadro.PHabilita();
  q.quadro.PEvento(FEvento(TTipoEvento::Iniciado, "A", 100, TCausaInicio::Habilitacao));
  q.quadro.PEvento(FEvento(TTipoEvento::Iniciado, "A", 101, TCausaInicio::Morte, {}, kT0 + 1s));
  q.quadro.PSonda("A", FRelato(TResultadoSonda::Ativo, kT0 + 2s, true), true);
  const std::string m = FMetricas(q.quadro.FQuadro(), {"1.2.3", 1});

  std::map<std::string, int> ajudas, tipos;
  std::map<std::string, std::string> tipo;
  std::map<std::string, double> amostras;
  std::istringstream linhas(m);
  for (std::string l; std::getline(linhas, l);) {
    std::smatch g;
    if (std::regex_match(l, g, std::regex(R"(# HELP (\w+) .+)"))) {
      ++ajudas[g[1]];
    } else if (std::regex_match(l, g, std::regex(R"(# TYPE (\w+) (gauge|counter))"))) {
      ++tipos[g[1]];
      tipo[g[1]] = g[2];
    } else {
      // Any other line must be a sample: name, optional labels, value. A line break left raw in an
      // id would split its sample in two, and the first half would fail to match here.
      ASSERT_TRUE(std::regex_match(l, g, std::regex(R"((\w+)(\{.*\})? (\S+))"))) << l;
      ASSERT_TRUE(tipo.count(g[1])) << "a sample before its TYPE: " << l;
      // Without labels the second group is empty, so the key is the bare name.
      amostras[std::string(g[1]) + std::string(g[2])] = std::stod(g[3]);
    }
  }
  for (const auto& [familia, n] : tipos) {
    EXPECT_EQ(n, 1) << familia;
    // A family without HELP reads as 0 here and fails.
    EXPECT_EQ(ajudas[familia], 1) << familia;
    // The size test comes first because size() - 6 is unsigned and would wrap around for a shorter
    // name.
    const bool total = familia.size() > 6 && familia.compare(familia.size() - 6, 6, "_total") == 0;
    EXPECT_EQ(total, tipo[familia] == "counter") << familia;
  }
  EXPECT_EQ(amostras["sentrova_build_info{version=\"1.2.3\"}"], 1);
  EXPECT_EQ(amostras["sentrova_instance_up{id=\"A\"}"], 1);
  EXPECT_EQ(amostras["sentrova_instance_up{id=\"x\\\"y\\\\z\\nw\"}"], 0);
  EXPECT_EQ(amostras["sentrova_instance_restarts_total{id=\"A\",reason=\"death\"}"], 1);
  EXPECT_EQ(amostras["sentrova_instance_restarts_total{id=\"A\",reason=\"enable\"}"], 0);
  EXPECT_DOUBLE_EQ(amostras["sentrova_instance_server_start_time_seconds{id=\"A\"}"], 1797584704.120);
  EXPECT_DOUBLE_EQ(amostras["sentrova_instance_last_probe_duration_seconds{id=\"A\"}"], 0.0025);
  // 1797584703.120 + 2 s + 2.5 ms gives 1797584705.1225; the expected value shows it cut to
  // milliseconds here too.
  EXPECT_DOUBLE_EQ(amostras["sentrova_instance_last_success_time_seconds{id=\"A\"}"], 1797584705.122);
  EXPECT_EQ(amostras["sentrova_instance_attachments{id=\"A\"}"], 3);
  EXPECT_EQ(amostras["sentrova_instance_databases{id=\"A\"}"], 2);
  // One state gauge per state name, 1 for the current one only.
  int uns = 0, estados = 0;
  // The prefix stops before the state label, so it picks up A's gauges for every state. Keep this
  // count ahead of the lookup of "answering" below: operator[] adds a key that is absent and would
  // raise the total.
  for (const auto& [chave, valor] : amostras)
    if (chave.rfind("sentrova_instance_state{id=\"A\"", 0) == 0) {
      ++estados;
      uns += valor == 1;
    }
  EXPECT_EQ(estados, 8);
  EXPECT_EQ(uns, 1);
  EXPECT_EQ(amostras["sentrova_instance_state{id=\"A\",state=\"answering\"}"], 1);
}

TEST(RespostasEstado, SaudeSoComTodaInstanciaHabilitadaRespondendo) {
  struct Caso {
    const char* nome;
    std::function<void(TQuadroInstancias&)> acao;
    bool saudavel;
    const char* trecho;
  };
  // The returned lambda copies the pointer, which stays valid because the ids are string literals.
  // The rows capture fResponde itself by reference, so it has to be declared before them and
  // outlive them.
  auto fResponde = [](const char* id) {
    return [id](TQuadroInstancias& q) { q.PSonda(id, FRelato(TResultadoSonda::Ativo), true); };
  };
  // Disabled instances are left out of the judgement: with both disabled the answer is healthy and
  // counts 0. Otherwise one enabled instance that is not answering is enough to be unhealthy, and
  // the reason names it with its state.
  const Caso casos[] = {
      {"ambas respondem", [&](auto& q) { fResponde("A")(q); fResponde("B")(q); }, true, "2 inst"},
      {"B em carencia", fResponde("A"), false, "\"B\" não responde (grace)"},
      {"A recusa o login",
       [&](auto& q) { fResponde("B")(q); q.PSonda("A", FRelato(TResultadoSonda::Recusado), true); }, false,
       "\"A\" não responde (login_refused)"},
      {"desabilitadas", [](auto& q) { q.PDesabilita(); }, true, "0 inst"},
  };
  for (const Caso& c : casos) {
    QuadroHabilitado q;
    c.acao(q.quadro);
    const TSaude saude = FSaude(q.quadro.FQuadro());
    EXPECT_EQ(saude.Saudavel, c.saudavel) << c.nome;
    EXPECT_NE(saude.Motivo.find(c.trecho), std::string::npos) << c.nome << ": " << saude.Motivo;
    EXPECT_EQ(saude.Motivo.find('\n'), std::string::npos) << c.nome;
  }
}

// Events and probe reports from several threads while others read and
// render: every start is counted once, and no reader sees a torn record.
TEST(QuadroInstanciasThreads, EscritoresELeitoresAoMesmoTempo) {
  QuadroHabilitado q;
  constexpr int kInicios = 2000;
  std::atomic<bool> fim{false};
  // Total over the three readers, not a count for each one.
  std::atomic<int> leituras{0};
  std::vector<std::thread> leitores;
  for (int i = 0; i < 3; ++i)
    leitores.emplace_back([&] {
      while (!fim) {
        // One snapshot feeds both renderers, so the board is read once per round and rendering
        // works on a private copy.
        const TQuadroServico quadro = q.quadro.FQuadro();
        const std::string m = FMetricas(quadro, {"1", 1});
        const auto j = nlohmann::json::parse(FStatusJson(quadro, {"1", 1}, kT0));
        // A record is read whole: its pid and its count move together.
        const auto& a = j["instances"][0];
        // The pid is null until the first start arrives. After that start i gives pid i + 1 and i
        // restarts, the first being uncounted: pid 1 with 0, pid 2000 with 1999. A snapshot taken
        // halfway through an update would break this relation.
        if (!a["pid"].is_null()) {
          EXPECT_EQ(a["pid"].get<long long>(), a["restarts"].get<long long>() + 1);
        }
        ++leituras;
      }
    });
  // A single thread sends all of A's starts, in order; the relation between pid and count that the
  // readers check depends on it.
  std::thread eventos([&] {
    for (int i = 0; i < kInicios; ++i)
      q.quadro.PEvento(FEvento(TTipoEvento::Iniciado, "A", i + 1, i ? TCausaInicio::Morte : TCausaInicio::Habilitacao));
  });
  // Probes go to B, so they compete for the same board without disturbing A's pid and count.
  std::thread sondas([&] {
    for (int i = 0; i < kInicios; ++i) q.quadro.PSonda("B", FRelato(TResultadoSonda::Ativo, kT0, true), true);
  });
  // The writers end first, then at least three readings are awaited before the readers are told to
  // stop. Otherwise fast writers could finish before anything had been read.
  eventos.join();
  sondas.join();
  while (leituras < 3) std::this_thread::yield();
  fim = true;
  for (auto& t : leitores) t.join();
  EXPECT_EQ(q.Retrato(0).Reinicios[FCausa(TCausaInicio::Morte)], static_cast<std::uint64_t>(kInicios - 1));
  EXPECT_EQ(q.Retrato(1).Situacao, TSituacaoInstancia::Respondendo);
}
