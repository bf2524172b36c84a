/*
 * Builds the tray icon with its menu and images, and turns menu clicks into calls on the
 * supervisor. The constructor wires the parts together, but a supervisor is there only once
 * PInicializa has stored it. The menu events share one shape: log the request, reach the
 * supervisor through FGerenciador() inside a try block, and hand an exception to PTrataExcecao.
 * The enable and disable events change the icon's image after the supervisor call returns.
 */
#include "service/GerenciadorInterface.h"

#include "common/Errors.h"
#include "common/Log.h"
#include "platform/Shell.h"
#include "service/GerenciadorFireBird.h"

namespace {
// Image indexes of imlIcones: 0 enabled, 1 disabled, 8 the status item;
// 2 to 7 are kept in the list but not used.
constexpr int QuantidadeImagens = 9;
constexpr int ImagemHabilitado = 0;
constexpr int ImagemDesabilitado = 1;
constexpr int ImagemStatus = 8;
constexpr int TamanhoImagem = 16;

// Signals that stand for the mouse where there is no desktop.
constexpr int SinalHabilitar = 1;
constexpr int SinalDesabilitar = 2;
}  // namespace

TDmGerenciadorInterface::TDmGerenciadorInterface() {
  // The order is fixed by what each step dereferences: the menu takes the image list, and the icon
  // takes the list, the menu and the two items bound to signals.
  PCriaImagens();
  PCriaMenu();
  PCriaIcone();
}

// Members go in reverse order of creation: the icon (and its signals) first.
TDmGerenciadorInterface::~TDmGerenciadorInterface() = default;

void TDmGerenciadorInterface::PCriaImagens() {
  imlIcones_ = std::make_unique<TListaImagens>(TamanhoImagem, TamanhoImagem);
  for (int i = 0; i < QuantidadeImagens; ++i) imlIcones_->FAdiciona("IMLICONES" + std::to_string(i));
}

void TDmGerenciadorInterface::PCriaMenu() {
  puBandeja_ = std::make_unique<TMenuPopup>(imlIcones_.get());
  puBandeja_->SetAoAbrir([this] { puBandejaPopup(); });
  // FAdicionaItem gives a reference whose address is kept, so these pointers hold only as long as
  // puBandeja_ and its items live.
  miStatus_ = &puBandeja_->FAdicionaItem("miStatus", "&Status", ImagemStatus, [this] { miStatusClick(); });
  N1_ = &puBandeja_->FAdicionaItem("N1", "-");
  miHabilitar_ = &puBandeja_->FAdicionaItem("miHabilitar", "&Habilitar", ImagemHabilitado,
                                            [this] { miHabilitarClick(); });
  miDesabilitar_ = &puBandeja_->FAdicionaItem("miDesabilitar", "&Desabilitar", ImagemDesabilitado,
                                              [this] { miDesabilitarClick(); });
}

void TDmGerenciadorInterface::PCriaIcone() {
  TrayIcon_ = std::make_unique<TIconeBandeja>(*imlIcones_, *puBandeja_);
  TrayIcon_->SetDica("FireBird Sentrova");
  TrayIcon_->SetIndiceImagem(ImagemHabilitado);
  TrayIcon_->SetAbreComBotaoEsquerdo(true);
  TrayIcon_->PAssociaSinal(SinalHabilitar, *miHabilitar_);
  TrayIcon_->PAssociaSinal(SinalDesabilitar, *miDesabilitar_);
}

void TDmGerenciadorInterface::PInicializa(TDmGerenciadorFireBird& Gerenciador) {
  FLog().PDebug(this, "Inicializando interface");
  // Stored before the icon shows, so that the first click already finds a supervisor.
  Gerenciador_ = &Gerenciador;
  TrayIcon_->SetVisivel(true);
  SkinAtivo_ = true;
  FLog().PDebug(this, "Interface inicializada");
}

// The menu events call this inside their try blocks, so a command that comes before PInicializa
// ends in a warning instead of a null dereference.
TDmGerenciadorFireBird& TDmGerenciadorInterface::FGerenciador() const {
  if (!Gerenciador_) throw EErro("Interface não inicializada");
  return *Gerenciador_;
}

void TDmGerenciadorInterface::puBandejaPopup() {
  FLog().PDebug(this, "Menu Popup invocado");
  try {
    // Asked afresh at each opening. The two commands get opposite states: true greys Habilitar and
    // frees Desabilitar. If the query raises, the items keep the states they had.
    bool inicializados = FGerenciador().BancosInicializados();
    miHabilitar_->SetHabilitado(!inicializados);
    miDesabilitar_->SetHabilitado(inicializados);
    miStatus_->SetHabilitado(true);
  } catch (const std::exception& e) {
    PTrataExcecao(e);
  }
}

void TDmGerenciadorInterface::miStatusClick() {
  FLog().PDebug(this, "Requisitada consulta de status do banco");
  try {
    PAbreUrl("http://127.0.0.1:" + FGerenciador().PortaManutencao() + "/");
  } catch (const std::exception& e) {
    PTrataExcecao(e);
  }
}

void TDmGerenciadorInterface::miHabilitarClick() {
  FLog().PDebug(this, "Requisitada habilitação dos bancos");
  try {
    FGerenciador().PInicializa();
    // Reached only when the supervisor's PInicializa returned: after an exception the icon keeps
    // its former image.
    TrayIcon_->SetIndiceImagem(ImagemHabilitado);
  } catch (const std::exception& e) {
    PTrataExcecao(e);
  }
}

void TDmGerenciadorInterface::miDesabilitarClick() {
  FLog().PDebug(this, "Requisitada desabilitação dos bancos");
  try {
    FGerenciador().PFinalizaBancos();
    TrayIcon_->SetIndiceImagem(ImagemDesabilitado);
  } catch (const std::exception& e) {
    PTrataExcecao(e);
  }
}

void TDmGerenciadorInterface::PTrataExcecao(const std::exception& E) {
  FLog().PAlertaExcecao(this, E);
  PMostraAviso(E.what());
}
