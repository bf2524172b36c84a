// The parts of the tray layer that are the same on every platform: menu
// items and the menu's list of them.
#include "platform/Bandeja.h"

// Builds menu items, finds them by name or access key, and runs their clicks; a choice goes
// through PEscolhe, which filters it before PClica calls the handler.
TItemMenu::TItemMenu(std::string nome, std::string legenda, int indiceImagem,
                     std::function<void()> aoClicar)
    : nome_(std::move(nome)),
      legenda_(std::move(legenda)),
      indiceImagem_(indiceImagem),
      aoClicar_(std::move(aoClicar)) {}

char TItemMenu::TeclaAcesso() const {
  // Stopping one short means a trailing "&" marks nothing. "A&&B&c" skips the pair at 1 and 2,
  // then returns 'C'.
  for (size_t i = 0; i + 1 < legenda_.size(); ++i) {
    if (legenda_[i] != '&') continue;
    char c = legenda_[i + 1];
    if (c == '&') {
      ++i;
      continue;
    }
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return 0;
}

void TItemMenu::PClica() const {
  if (aoClicar_) aoClicar_();
}

TMenuPopup::TMenuPopup(const TListaImagens* imagens) : imagens_(imagens) {}

TMenuPopup::~TMenuPopup() = default;

TItemMenu& TMenuPopup::FAdicionaItem(std::string nome, std::string legenda, int indiceImagem,
                                     std::function<void()> aoClicar) {
  // Each item has its own allocation, so the returned reference survives the vector's growth.
  itens_.push_back(std::make_unique<TItemMenu>(std::move(nome), std::move(legenda), indiceImagem,
                                               std::move(aoClicar)));
  return *itens_.back();
}

TItemMenu* TMenuPopup::FItem(const std::string& nome) const {
  // With duplicate names, the topmost item wins.
  for (const auto& item : itens_)
    if (item->Nome() == nome) return item.get();
  return nullptr;
}

void TMenuPopup::PEscolhe(const TItemMenu& item) {
  // PClica itself checks neither condition.
  if (item.Habilitado() && !item.Separador()) item.PClica();
}
