// The tray without a desktop: the icon and the image list keep their state,
// the menu only raises its before-popup event, operator signals choose
// items, and the warning box is a line on standard error.
//
// Choices wait in a list of their own, not one loop message each: a signal
// whose item already waits moves it to the end, so that a burst of any size
// leaves at most one choice of each item waiting, in the order they were
// last asked for. One loop message carries out the first choice waiting and
// posts itself again while others wait, so that ticks and other messages run
// between two choices; once the loop was told to end, the choices waiting are
// dropped.
#include "platform/Bandeja.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "common/Errors.h"
#include "platform/LacoMensagens.h"
#include "platform/Servico.h"

struct TListaImagens::TDados {
  int largura, altura;
  std::vector<std::string> recursos;
};

TListaImagens::TListaImagens(int largura, int altura)
    : dados_(std::make_unique<TDados>(TDados{largura, altura, {}})) {}

TListaImagens::~TListaImagens() = default;

int TListaImagens::FAdiciona(const std::string& recurso) {
  dados_->recursos.push_back(recurso);
  return static_cast<int>(dados_->recursos.size()) - 1;
}

int TListaImagens::Quantidade() const { return static_cast<int>(dados_->recursos.size()); }
int TListaImagens::Largura() const { return dados_->largura; }
int TListaImagens::Altura() const { return dados_->altura; }

const std::string& TListaImagens::Recurso(int indice) const {
  if (indice < 0 || indice >= Quantidade())
    throw EErro("Índice de imagem fora dos limites (" + std::to_string(indice) + ")");
  return dados_->recursos[static_cast<size_t>(indice)];
}

void TMenuPopup::PAbre() {
  if (aoAbrir_) aoAbrir_();
}

struct TIconeBandeja::TDados {
  TDados(const TListaImagens& i, TMenuPopup& m, TLacoMensagens* l) : imagens(i), menu(m), laco(l) {}

  const TListaImagens& imagens;
  TMenuPopup& menu;
  TLacoMensagens* laco;
  bool visivel = false;
  int indiceImagem = 0;
  std::string dica;
  bool abreComBotaoEsquerdo = false;
  std::vector<int> sinais;
  // The choices waiting, and whether a loop message will take them (signal
  // thread and loop thread).
  std::mutex travaEscolhas;
  std::vector<const TItemMenu*> escolhas;
  bool postado = false;

  // On the loop's thread: the menu opens and the operator picks `item`.
  void PEntregaEscolha(const TItemMenu& item) {
    if (!visivel) return;
    menu.PAbre();
    menu.PEscolhe(item);
  }

  // Any thread: `item` was asked for. Returns whether a loop message must be
  // posted to take it.
  bool FPedeEscolha(const TItemMenu* item) {
    std::lock_guard<std::mutex> trava(travaEscolhas);
    std::erase(escolhas, item);
    escolhas.push_back(item);
    if (postado) return false;
    postado = true;
    return true;
  }

  // On the loop's thread: the first choice waiting is carried out; true
  // when others still wait (the message is then posted again).
  static bool FExecutaProxima(const std::weak_ptr<TDados>& fraco) {
    auto dados = fraco.lock();
    if (!dados) return false;
    const TItemMenu* item = nullptr;
    bool mais = false;
    {
      std::lock_guard<std::mutex> trava(dados->travaEscolhas);
      if (dados->laco->Terminado()) dados->escolhas.clear();
      if (!dados->escolhas.empty()) {
        item = dados->escolhas.front();
        dados->escolhas.erase(dados->escolhas.begin());
      }
      mais = !dados->escolhas.empty();
      // A signal that comes while the choice runs posts anew.
      dados->postado = mais;
    }
    if (item) dados->PEntregaEscolha(*item);
    return mais;
  }

  static void PPostaEscolhas(TLacoMensagens* laco, const std::weak_ptr<TDados>& fraco) {
    laco->Posta([laco, fraco] {
      if (FExecutaProxima(fraco)) PPostaEscolhas(laco, fraco);
    });
  }
};

TIconeBandeja::TIconeBandeja(const TListaImagens& imagens, TMenuPopup& menu)
    : dados_(std::make_shared<TDados>(imagens, menu, TLacoMensagens::FAtual())) {}

TIconeBandeja::~TIconeBandeja() {
  // An empty receiver drops the signal; a message already posted finds the
  // icon gone (its weak reference expired) and does nothing.
  for (int numero : dados_->sinais) PRegistraReceptorSinal(numero, {});
}

void TIconeBandeja::SetVisivel(bool valor) { dados_->visivel = valor; }
bool TIconeBandeja::Visivel() const { return dados_->visivel; }
void TIconeBandeja::SetIndiceImagem(int indice) { dados_->indiceImagem = indice; }
int TIconeBandeja::IndiceImagem() const { return dados_->indiceImagem; }
void TIconeBandeja::SetDica(const std::string& dica) { dados_->dica = dica; }
const std::string& TIconeBandeja::Dica() const { return dados_->dica; }
void TIconeBandeja::SetAbreComBotaoEsquerdo(bool valor) { dados_->abreComBotaoEsquerdo = valor; }
bool TIconeBandeja::AbreComBotaoEsquerdo() const { return dados_->abreComBotaoEsquerdo; }

void TIconeBandeja::PAssociaSinal(int numero, const TItemMenu& item) {
  TLacoMensagens* laco = dados_->laco;
  if (!laco) return;
  std::weak_ptr<TDados> fraco = dados_;
  const TItemMenu* escolhido = &item;
  // The receiver runs on the signal-waiting thread: it only posts.
  PRegistraReceptorSinal(numero, [laco, fraco, escolhido] {
    auto dados = fraco.lock();
    if (dados && dados->FPedeEscolha(escolhido)) TDados::PPostaEscolhas(laco, fraco);
  });
  dados_->sinais.push_back(numero);
}

void PMostraAviso(const std::string& texto) {
  std::string linha = texto + "\n";
  std::fwrite(linha.data(), 1, linha.size(), stderr);
  std::fflush(stderr);
}
