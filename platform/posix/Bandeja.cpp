// The tray without a desktop: the icon and the image list keep their state,
// the menu only raises its before-popup event, operator signals choose
// items, and the warning box is a line on standard error.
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

  // On the loop's thread: the menu opens and the operator picks `item`.
  void PEntregaEscolha(const TItemMenu& item) {
    if (!visivel) return;
    menu.PAbre();
    menu.PEscolhe(item);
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
    laco->Posta([fraco, escolhido] {
      if (auto dados = fraco.lock()) dados->PEntregaEscolha(*escolhido);
    });
  });
  dados_->sinais.push_back(numero);
}

void PMostraAviso(const std::string& texto) {
  std::string linha = texto + "\n";
  std::fwrite(linha.data(), 1, linha.size(), stderr);
  std::fflush(stderr);
}
