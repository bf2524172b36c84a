// The status page module over real HTTP connections: its start, the request
// log line, and the page for instances that do not answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/Errors.h"
#include "common/FuncKelo.h"
#include "common/Log.h"
#include "service/GerenciadorFireBird.h"
#include "service/GerenciadorWeb.h"
#include "service/PaginaStatus.h"
#include "tests/support/ClienteHTTP.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/LeituraLog.h"
#include "tests/support/PortaReservada.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {
class PaginaWeb : public ::testing::Test {
protected:
  void SetUp() override { PConfiguraLog("Teste", app_.Caminho()); }
  void TearDown() override { PDestroiLog(); }

  // A supervisor with the given instance sections, listening on a free port.
  void Inicia(const std::string& instancias) {
    porta_ = reservada_.Numero();
    app_.Escreve("Sentrova.ini", "[CONFIG]\r\nMANTAINANCEPORT=" + std::to_string(porta_) + "\r\n" + instancias);
    gerenciador_ = std::make_unique<TDmGerenciadorFireBird>(app_.Caminho());
    gerenciador_->PInicializa();
    web_ = std::make_unique<TDmGerenciadorWeb>();
    web_->PInicializa(*gerenciador_);
  }
  std::vector<TEntradaLog> Entradas() const { return FLeEntradasLog(FLeArquivo(FLog().NomeArquivo())); }
  std::vector<std::string> Infos() const {
    std::vector<std::string> infos;
    for (const TEntradaLog& e : Entradas())
      if (e.nivel == "INFO  " && e.origem.rfind("TDmGerenciadorWeb", 0) == 0) infos.push_back(e.mensagem);
    return infos;
  }

  TDiretorioTemporario app_;
  TPortaReservada reservada_;
  int porta_ = 0;
  std::unique_ptr<TDmGerenciadorFireBird> gerenciador_;
  std::unique_ptr<TDmGerenciadorWeb> web_;
};
}  // namespace

TEST_F(PaginaWeb, PortaQueNaoENumeroFalhaComErroDeConversaoQueCitaOTexto) {
  for (std::string porta : {"abc", "", "12x", "+-1", "0x50", "99999999999"}) {
    app_.Escreve("Sentrova.ini", "[CONFIG]\r\nMANTAINANCEPORT=" + porta + "\r\n");
    TDmGerenciadorFireBird g(app_.Caminho());
    g.PInicializa();
    TDmGerenciadorWeb web;
    try {
      web.PInicializa(g);
      ADD_FAILURE() << "accepted '" << porta << "'";
    } catch (const EErroConversao& e) {
      EXPECT_THAT(e.what(), HasSubstr("'" + porta + "'"));
    }
    EXPECT_EQ(web.PortaLocal(), 0);
  }
  EXPECT_EQ(FConverteInteiro("+4751"), 4751);
  EXPECT_EQ(FConverteInteiro("-1"), -1);
}

TEST_F(PaginaWeb, PortaOcupadaFalhaOInicio) {
  Inicia("");
  TDmGerenciadorWeb segundo;
  EXPECT_THROW(segundo.PInicializa(*gerenciador_), EErro);
}

TEST_F(PaginaWeb, RegistroVazioDaAPaginaSoComOCabecalho) {
  Inicia("");
  EXPECT_EQ(web_->PortaLocal(), porta_);
  std::string corpo = FCorpoPaginaStatus({});
  EXPECT_EQ(FEnviaBruto(web_->PortaLocal(), FMontaPedido("GET", "/")).Bytes, FRespostaEsperada(corpo));
  EXPECT_THAT(corpo, ::testing::EndsWith("</tbody>\r\n</table>\r\n</body></html>\r\n"));
}

TEST_F(PaginaWeb, CadaRequisicaoLogaOIPEOsParametros) {
  Inicia("");
  FEnviaBruto(web_->PortaLocal(), FMontaPedido("GET", "/?a=1&b=x%20y"));
  FEnviaBruto(web_->PortaLocal(), FMontaPedido("POST", "/?q=2", "f=%0D%0Aoi"));
  FEnviaBruto(web_->PortaLocal(), FMontaPedido("HEAD", "/"));
  FEnviaBruto(web_->PortaLocal(), FMontaPedido("PUT", "/?x=1"));  // never reaches the module
  EXPECT_THAT(Infos(), ElementsAre("Recebida requisição HTTP de 127.0.0.1: a=1  b=x y  ",
                                   // line breaks inside an item become blanks
                                   "Recebida requisição HTTP de 127.0.0.1: f=  oi  q=2  ",
                                   "Recebida requisição HTTP de 127.0.0.1: "));
}

TEST_F(PaginaWeb, InstanciaForaDoArApareceComNEZeros) {
  TPortaReservada outra;
  int fechada = outra.Numero();
  Inicia("[FB_<b>x</b>]\r\nPATH=" + app_.Caminho() + "nada\r\nURL=127.0.0.1\r\nPORT=" + std::to_string(fechada) +
         "\r\n");
  TRespostaBruta r = FEnviaBruto(web_->PortaLocal(), FMontaPedido("GET", "/"));
  std::string p = std::to_string(fechada);
  EXPECT_THAT(r.Bytes, HasSubstr("<tr><td>&lt;b&gt;x&lt;/b&gt;</td><td>127.0.0.1</td><td>" + p +
                                 "</td><td>N</td><td>0</td><td>0</td></tr>\r\n"));
  EXPECT_THAT(r.Bytes, HasSubstr("<tr><th>Servidor &lt;b&gt;x&lt;/b&gt;, , 127.0.0.1/" + p +
                                 "</th></tr>\r\n</thead>\r\n<tbody>\r\n</tbody>\r\n"));
  EXPECT_THAT(r.Bytes, ::testing::Not(HasSubstr("<b>")));
  // The probe of the instance that is down logs its two ALERTA lines (after
  // the one of its server program, which is missing, at enable).
  auto entradas = Entradas();
  EXPECT_EQ(std::count_if(entradas.begin(), entradas.end(), [](auto& e) { return e.nivel == "ALERTA"; }), 3);
  EXPECT_EQ(std::count_if(entradas.begin(), entradas.end(),
                          [](auto& e) { return e.mensagem.rfind("Não foi possível iniciar o servidor", 0) == 0; }),
            1);
}

TEST_F(PaginaWeb, LogQueNaoPodeSerEscritoDa500ComAMensagem) {
  Inicia("");
  // The log file's name taken by a directory: every write fails from now on.
  std::filesystem::remove(FLog().NomeArquivo());
  std::filesystem::create_directory(FLog().NomeArquivo());
  TRespostaBruta r = FEnviaBruto(web_->PortaLocal(), FMontaPedido("GET", "/"));
  EXPECT_THAT(r.Bytes, ::testing::StartsWith("HTTP/1.1 500 "));
  EXPECT_THAT(r.Bytes, HasSubstr("Erro de entrada/saída"));
  std::filesystem::remove(FLog().NomeArquivo());
  EXPECT_THAT(FEnviaBruto(web_->PortaLocal(), FMontaPedido("GET", "/")).Bytes, ::testing::StartsWith("HTTP/1.1 200 OK"));
}
