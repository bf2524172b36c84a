#include "service/GerenciadorWeb.h"

#include <charconv>
#include <mutex>

#include "common/Errors.h"
#include "common/Log.h"
#include "service/GerenciadorFireBird.h"
#include "service/PaginaStatus.h"

int FConverteInteiro(const std::string& texto) {
  // from_chars takes a '-' but not a '+'.
  std::string_view numero = texto;
  if (!numero.empty() && numero.front() == '+') numero.remove_prefix(1);
  const bool sinalDuplo = !numero.empty() && numero.front() == '-' && texto.front() == '+';
  int valor = 0;
  auto [resto, erro] = std::from_chars(numero.data(), numero.data() + numero.size(), valor);
  if (numero.empty() || sinalDuplo || erro != std::errc() || resto != numero.data() + numero.size())
    throw EErroConversao("'" + texto + "' não é um valor inteiro válido");
  return valor;
}

TDmGerenciadorWeb::TDmGerenciadorWeb()
    : HTTPServer(std::make_unique<TServidorHTTP>(
          [this](const TRequisicaoHTTP& r) { return HTTPServerCommandGet(r); })) {}

TDmGerenciadorWeb::~TDmGerenciadorWeb() { HTTPServer->Desativa(); }

void TDmGerenciadorWeb::PInicializa(TDmGerenciadorFireBird& Gerenciador_) {
  FLog().PDebug(this, "Inicializando interface web");
  Gerenciador = &Gerenciador_;
  HTTPServer->Desativa();
  HTTPServer->Ativa(FConverteInteiro(Gerenciador->PortaManutencao()));
}

uint16_t TDmGerenciadorWeb::PortaLocal() const { return HTTPServer->Ativo() ? HTTPServer->PortaLocal() : 0; }

std::string TDmGerenciadorWeb::HTTPServerCommandGet(const TRequisicaoHTTP& Requisicao) {
  // Each item followed by CR LF, every CR and LF then made a blank.
  std::string parametros;
  for (const std::string& item : Requisicao.Parametros) parametros += item + "  ";
  for (char& c : parametros)
    if (c == '\r' || c == '\n') c = ' ';
  // Before the error handling: a log that cannot be written answers 500.
  FLog().PInfoOuLevanta(this, "Recebida requisição HTTP de " + Requisicao.IP + ": " + parametros);
  try {
    return FPaginaStatus();
  } catch (const std::exception& e) {
    return PTrataExcecao(e);
  }
}

std::string TDmGerenciadorWeb::FPaginaStatus() {
  std::vector<TLinhaStatus> linhas;
  {
    // The snapshot's records live only while Trava is held.
    std::lock_guard<std::recursive_mutex> trava(Gerenciador->Trava());
    for (const TInformacoesBanco* r : Gerenciador->FDadosCampos()) {
      TLinhaStatus linha{r->ID, r->URL, r->Porta, r->Ativo, r->VersaoServidor, r->NumConexoes, r->NumBancos, {}};
      const int total = r->GetBancosCount();
      for (int i = 0; i < total; ++i) linha.Bancos.push_back(r->GetBancos(i));
      linhas.push_back(std::move(linha));
    }
  }
  return FCorpoPaginaStatus(linhas);
}

std::string TDmGerenciadorWeb::PTrataExcecao(const std::exception& Erro) {
  FLog().PAlertaExcecao(this, Erro);
  return FPaginaErro(FNomeClasseErro(Erro), Erro.what());
}
