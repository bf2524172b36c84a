// The status page end to end: the supervisor and the page module against
// real Firebird 3 servers, read over real HTTP connections and by a real
// browser. Every value on the page is checked against what fbsvcmgr reports
// about the same server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "common/FuncKelo.h"
#include "common/Log.h"
#include "platform/Processo.h"
#include "service/GerenciadorFireBird.h"
#include "service/GerenciadorWeb.h"
#include "tests/support/ClienteHTTP.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/InstanciaFirebird.h"
#include "tests/support/LeituraLog.h"
#include "tests/support/PortaReservada.h"
#include "tests/support/ProcessoTeste.h"
#include "tests/support/SupervisorComPagina.h"

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

using std::chrono::seconds;

// One instance as the page must show it.
struct TEsperado {
  std::string ID;
  std::string URL;
  std::string Porta;
  bool Ativo = false;
  std::string Versao;
  int NumConexoes = 0;
  int NumBancos = 0;
  std::vector<std::string> Bancos;
};

// The page, line by line, in Windows-1252 ("\xBA" is º, "\xF5" is õ).
std::string FPaginaEsperada(const std::vector<TEsperado>& instancias) {
  std::string p =
      "<html>\r\n"
      "<head><title>FireBird Sentrova</title></head>\r\n"
      "<body>\r\n"
      "<table border=\"1\">\r\n"
      "<thead><tr><th>ID</th><th>URL</th><th>Porta</th><th>Ativo</th><th>N\xBA Conex\xF5" "es</th>"
      "<th>N\xBA Bancos</th></tr></thead>\r\n"
      "<tbody>\r\n";
  for (const TEsperado& i : instancias)
    p += "<tr><td>" + i.ID + "</td><td>" + i.URL + "</td><td>" + i.Porta + "</td><td>" + (i.Ativo ? "S" : "N") +
         "</td><td>" + std::to_string(i.NumConexoes) + "</td><td>" + std::to_string(i.NumBancos) + "</td></tr>\r\n";
  p += "</tbody>\r\n</table>\r\n";
  for (const TEsperado& i : instancias) {
    p += "<table border=\"1\">\r\n<thead>\r\n<tr><th>Servidor " + i.ID + ", " + i.Versao + ", " + i.URL + "/" +
         i.Porta + "</th></tr>\r\n</thead>\r\n<tbody>\r\n";
    for (const std::string& banco : i.Bancos) p += "<tr><td>" + banco + "</td></tr>\r\n";
    p += "</tbody>\r\n</table>\r\n";
  }
  return p + "</body></html>\r\n";
}

// The server version as fbsvcmgr reports it.
std::string FVersaoServidor(const TInstanciaFirebird& fb) {
  TResultadoProcesso r = fb.FExecutaFbsvcmgr({"info_server_version"});
  const std::string rotulo = "Server version: ";
  size_t pos = r.Saida.find(rotulo);
  if (r.Codigo != 0 || pos == std::string::npos) throw std::runtime_error("info_server_version: " + r.Erros);
  std::string versao = r.Saida.substr(pos + rotulo.size());
  return versao.substr(0, versao.find('\n'));
}

// A live instance as fbsvcmgr sees it now.
TEsperado FEsperadoVivo(const std::string& ID, const TInstanciaFirebird& fb) {
  TBancosEmUso emUso = fb.FBancosEmUso();
  return {ID, fb.Host(), fb.Porta(), true, FVersaoServidor(fb), emUso.NumConexoes, emUso.NumBancos, emUso.Bancos};
}

// An instance that does not answer: no counts, no databases, the last version.
TEsperado FEsperadoParado(const std::string& ID, const TInstanciaFirebird& fb, const std::string& versao = "") {
  return {ID, fb.Host(), fb.Porta(), false, versao, 0, 0, {}};
}

// An instance section of Sentrova.ini. PATH names no server program, so
// enabling the supervisor starts nothing: the tests start the servers.
std::string FSecao(const std::string& ID, const TInstanciaFirebird& fb, const std::string& usuario,
                   const std::string& senha) {
  return "[FB_" + ID + "]\r\nPATH=" + fb.Diretorio() + "sem-servidor\r\nURL=" + fb.Host() + "\r\nPORT=" +
         fb.Porta() + "\r\nUSER_NAME=" + FEncriptaString(usuario) + "\r\nPASSWORD=" + FEncriptaString(senha) +
         "\r\n";
}
std::string FSecao(const std::string& ID, const TInstanciaFirebird& fb) {
  return FSecao(ID, fb, fb.Usuario(), fb.Senha());
}

class PaginaStatusFirebird : public SupervisorComPagina {
protected:
  // The supervisor enabled with the given instance sections and the page
  // listening on a free port.
  void Inicia(const std::string& instancias) { SupervisorComPagina::Inicia("AUTORECOVER=0\r\n", instancias); }

  TRespostaBruta FPede(const std::string& metodo, const std::string& alvo, const std::string& corpo = {}) {
    return FEnviaBruto(web_->PortaLocal(), FMontaPedido(metodo, alvo, corpo), seconds(30));
  }
  std::string FPagina() { return FPede("GET", "/").Bytes; }

  int FConta(const std::string& nivel, const std::string& mensagem) const {
    auto e = Entradas();
    return static_cast<int>(std::count_if(e.begin(), e.end(), [&](const TEntradaLog& x) {
      return x.nivel.rfind(nivel, 0) == 0 && x.mensagem == mensagem;
    }));
  }
};

TEST_F(PaginaStatusFirebird, UmaInstanciaVivaEUmaParadaComOsValoresDoServidor) {
  TInstanciaFirebird viva;
  viva.Inicia();
  viva.AnexaSessao(viva.CriaBanco("um.fdb"));
  TInstanciaFirebird parada;  // never started
  Inicia(FSecao("VIVA", viva) + FSecao("PARADA", parada));

  TRespostaBruta r = FPede("GET", "/");
  TEsperado esperado = FEsperadoVivo("VIVA", viva);
  ASSERT_EQ(esperado.NumConexoes, 1);
  ASSERT_THAT(esperado.Bancos, ElementsAreArray({viva.Diretorio() + "um.fdb"}));
  EXPECT_THAT(esperado.Versao, StartsWith("LI-V3.0"));
  const std::string pagina = FPaginaEsperada({esperado, FEsperadoParado("PARADA", parada)});
  EXPECT_FALSE(r.Expirou);
  EXPECT_EQ(r.Bytes, FRespostaEsperada(pagina));
  // The probe of the stopped instance logs its two ALERTA lines.
  EXPECT_EQ(FConta("ALERTA", "Erro ao conectar ao banco"), 1);
}

TEST_F(PaginaStatusFirebird, GetPostGetMinusculoEHeadDaoAMesmaPaginaECadaUmColetaOStatus) {
  TInstanciaFirebird viva;
  viva.Inicia();
  viva.AnexaSessao(viva.CriaBanco("um.fdb"));
  TInstanciaFirebird parada;
  Inicia(FSecao("VIVA", viva) + FSecao("PARADA", parada));
  const std::string pagina = FPaginaEsperada({FEsperadoVivo("VIVA", viva), FEsperadoParado("PARADA", parada)});

  struct Caso {
    const char* metodo;
    const char* alvo;
    const char* corpo;
  };
  const Caso casos[] = {{"GET", "/", ""},
                        {"GET", "/qualquer/coisa?x=1", ""},
                        {"POST", "/", "campo=valor"},
                        {"get", "/", ""},
                        {"HEAD", "/", ""}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.metodo) + " " + c.alvo);
    TRespostaBruta r = FPede(c.metodo, c.alvo, c.corpo);
    EXPECT_FALSE(r.Expirou);
    EXPECT_EQ(r.Bytes, FRespostaEsperada(pagina, std::string(c.metodo) != "HEAD"));
  }
  // Every request, HEAD included, was logged and probed every instance.
  const int n = static_cast<int>(std::size(casos));
  auto e = Entradas();
  EXPECT_EQ(std::count_if(e.begin(), e.end(),
                          [](auto& x) {
                            return x.nivel.rfind("INFO", 0) == 0 && x.origem.rfind("TDmGerenciadorWeb", 0) == 0;
                          }),
            n);
  EXPECT_EQ(gerenciador_->FFalhasDeAnexacao("PARADA"), static_cast<unsigned long>(n));
  // The first failure in full; the same one again is only counted.
  EXPECT_EQ(FConta("ALERTA", "Erro ao conectar ao banco"), 1);
}

TEST_F(PaginaStatusFirebird, InstanciaQueParouGuardaAUltimaVersao) {
  TInstanciaFirebird a, b;
  for (TInstanciaFirebird* fb : {&a, &b}) {
    fb->Inicia();
    fb->AnexaSessao(fb->CriaBanco("um.fdb"));
  }
  Inicia(FSecao("A", a) + FSecao("B", b));
  TEsperado antesA = FEsperadoVivo("A", a), antesB = FEsperadoVivo("B", b);
  EXPECT_EQ(FPagina(), FRespostaEsperada(FPaginaEsperada({antesA, antesB})));

  a.Mata();
  EXPECT_EQ(FPagina(), FRespostaEsperada(FPaginaEsperada({FEsperadoParado("A", a, antesA.Versao), antesB})));

  // Each probe detaches before it ends: B's end leaves no attachment whose
  // detach would fail the next request.
  b.Mata();
  EXPECT_EQ(FPagina(), FRespostaEsperada(FPaginaEsperada({FEsperadoParado("A", a, antesA.Versao),
                                                          FEsperadoParado("B", b, antesB.Versao)})));
}

TEST_F(PaginaStatusFirebird, TresBancosAnexadosNaOrdemDoServidor) {
  TInstanciaFirebird fb;
  fb.Inicia();
  for (const char* nome : {"c.fdb", "a.fdb", "b.fdb"}) fb.AnexaSessao(fb.CriaBanco(nome));
  Inicia(FSecao("FB", fb));

  std::string r = FPagina();
  TEsperado esperado = FEsperadoVivo("FB", fb);
  ASSERT_EQ(esperado.NumBancos, 3);
  ASSERT_EQ(esperado.Bancos.size(), 3u);
  EXPECT_EQ(r, FRespostaEsperada(FPaginaEsperada({esperado})));
  std::string linhas;
  for (const std::string& b : esperado.Bancos) linhas += "<tr><td>" + b + "</td></tr>\r\n";
  EXPECT_THAT(r, HasSubstr("</thead>\r\n<tbody>\r\n" + linhas + "</tbody>\r\n"));
}

// A user who may attach to the Services Manager but not ask it for the
// databases in use: Firebird 3 refuses isc_info_svc_svr_db_info to anyone
// but SYSDBA, so the status fetch raises after a successful probe.
TEST_F(PaginaStatusFirebird, ColetaQueFalhaDaAPaginaDeErroELiberaATrava) {
  TInstanciaFirebird fb;
  fb.Inicia();
  fb.AnexaSessao(fb.CriaBanco("um.fdb"));
  TResultadoProcesso criado = fb.FExecutaFbsvcmgr({"action_add_user", "dbname", fb.Diretorio() + "security3.fdb",
                                                   "sec_username", "joe", "sec_password", "x"});
  ASSERT_EQ(criado.Codigo, 0) << criado.Saida << criado.Erros;
  TResultadoProcesso recusado = FExecutaProcesso(
      {"fbsvcmgr", fb.Servidor() + ":service_mgr", "user", "joe", "password", "x", "info_svr_db_info"});
  ASSERT_NE(recusado.Codigo, 0);
  std::string motivo = recusado.Erros + recusado.Saida;
  motivo = motivo.substr(0, motivo.find('\n'));
  ASSERT_THAT(motivo, HasSubstr("requires SYSDBA"));
  // The second entry with the plain user; the first on a server of its own
  // (two instances never share one).
  TInstanciaFirebird admin;
  admin.Inicia();
  Inicia(FSecao("ADMIN", admin) + FSecao("JOE", fb, "joe", "x"));

  TRespostaBruta r = FPede("GET", "/");
  const std::string erro = "<p><H1>EErroFirebird</H1></p><p><H2>" + motivo + "</H2></p>";
  EXPECT_EQ(r.Bytes, FRespostaEsperada(erro));
  auto e = Entradas();
  EXPECT_TRUE(std::any_of(e.begin(), e.end(), [&](const TEntradaLog& x) {
    return x.nivel.rfind("ALERTA", 0) == 0 && x.origem.rfind("TDmGerenciadorWeb", 0) == 0 &&
           x.mensagem.find(motivo) != std::string::npos;
  }));

  // Trava is free: another thread takes it at once.
  ASSERT_TRUE(gerenciador_->Trava().try_lock());
  gerenciador_->Trava().unlock();
  // The next request starts afresh. With joe gone his probe fails, so the
  // collection no longer raises; his record never got a version.
  ASSERT_EQ(fb.FExecutaFbsvcmgr({"action_delete_user", "dbname", fb.Diretorio() + "security3.fdb", "sec_username",
                                 "joe"})
                .Codigo,
            0);
  TEsperado joe = FEsperadoParado("JOE", fb);
  EXPECT_EQ(FPagina(), FRespostaEsperada(FPaginaEsperada({FEsperadoVivo("ADMIN", admin), joe})));
}

// The page as a browser shows it: Chromium decodes the page, which declares
// no character set, as Windows-1252.
TEST_F(PaginaStatusFirebird, NavegadorMostraOCabecalhoEOsValores) {
  const std::string chromium = FLocalizaNoPath("chromium");
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs it)";
  TInstanciaFirebird viva;
  viva.Inicia();
  viva.AnexaSessao(viva.CriaBanco("um.fdb"));
  TInstanciaFirebird parada;
  Inicia(FSecao("VIVA", viva) + FSecao("PARADA", parada));

  TDiretorioTemporario perfil;
  TResultadoProcesso r = FExecutaProcesso(
      {chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
       "--disable-background-networking", "--disable-component-update", "--disable-sync",
       "--user-data-dir=" + perfil.Caminho(), "--dump-dom",
       "http://127.0.0.1:" + std::to_string(web_->PortaLocal()) + "/"},
      {}, seconds(120));
  ASSERT_EQ(r.Codigo, 0) << r.Erros;
  TEsperado v = FEsperadoVivo("VIVA", viva);
  const std::string& dom = r.Saida;  // UTF-8
  EXPECT_THAT(dom, HasSubstr("<th>ID</th><th>URL</th><th>Porta</th><th>Ativo</th><th>Nº Conexões</th>"
                             "<th>Nº Bancos</th>"));
  EXPECT_THAT(dom, HasSubstr("<tr><td>VIVA</td><td>localhost</td><td>" + viva.Porta() + "</td><td>S</td><td>" +
                             std::to_string(v.NumConexoes) + "</td><td>" + std::to_string(v.NumBancos) +
                             "</td></tr>"));
  EXPECT_THAT(dom, HasSubstr("<tr><td>PARADA</td><td>localhost</td><td>" + parada.Porta() +
                             "</td><td>N</td><td>0</td><td>0</td></tr>"));
  EXPECT_THAT(dom, HasSubstr("<tr><th>Servidor VIVA, " + v.Versao + ", localhost/" + viva.Porta() + "</th></tr>"));
  EXPECT_THAT(dom, HasSubstr("<tr><td>" + viva.Diretorio() + "um.fdb</td></tr>"));
}

}  // namespace
