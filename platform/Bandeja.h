// The notification-area icon, its popup menu and image list, and the modal
// warning box.
//
// Windows: the icon is added with Shell_NotifyIcon when made visible, its
// messages reach a hidden window of the thread that created it, either mouse
// button opens the popup menu at the cursor, and the images come from icon
// resources of the program. When the shell (re)creates its taskbar, a visible
// icon is added again as it stands. The warning box is a modal message box.
//
// POSIX: there is no desktop. The layer keeps the state of the icon and of
// the items for whoever reads it, the warning box is a line on standard
// error, and operator signals stand for menu choices (see PAssociaSinal).
//
// Everything here belongs to the thread that created the icon: its events
// run there, and the objects are destroyed there or after its loop stopped.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Images of one size, indexed from 0 in the order they were added.
class TListaImagens {
public:
  TListaImagens(int largura, int altura);
  ~TListaImagens();
  TListaImagens(const TListaImagens&) = delete;
  TListaImagens& operator=(const TListaImagens&) = delete;

  // Appends the image stored in the program's resources under `recurso`
  // (POSIX keeps the name only) and returns its index.
  int FAdiciona(const std::string& recurso);
  int Quantidade() const;
  int Largura() const;
  int Altura() const;
  // The resource name of the image at `indice`; raises EErro outside 0..Quantidade-1.
  const std::string& Recurso(int indice) const;

private:
  struct TDados;
  std::unique_ptr<TDados> dados_;
};

// One item of a popup menu. The caption "-" makes a separator line; an "&"
// in a caption marks the next character as the item's access key.
class TItemMenu {
public:
  TItemMenu(std::string nome, std::string legenda, int indiceImagem, std::function<void()> aoClicar);

  const std::string& Nome() const { return nome_; }
  const std::string& Legenda() const { return legenda_; }
  // The access key in upper case, or 0 when the caption marks none ("&&" is
  // a literal "&").
  char TeclaAcesso() const;
  bool Separador() const { return legenda_ == "-"; }
  // Index in the menu's image list, or -1 for none.
  int IndiceImagem() const { return indiceImagem_; }
  bool Habilitado() const { return habilitado_; }
  void SetHabilitado(bool valor) { habilitado_ = valor; }
  // Runs the click event, as choosing the item does.
  void PClica() const;

private:
  std::string nome_;
  std::string legenda_;
  int indiceImagem_;
  bool habilitado_ = true;
  std::function<void()> aoClicar_;
};

// A popup menu: its items top to bottom and the event raised before it opens
// (there the owner sets the items' enabled state the operator will see).
class TMenuPopup {
public:
  // Item images come from `imagens` (borrowed; may be null).
  explicit TMenuPopup(const TListaImagens* imagens);
  ~TMenuPopup();
  TMenuPopup(const TMenuPopup&) = delete;
  TMenuPopup& operator=(const TMenuPopup&) = delete;

  // Appends an item at the bottom; the menu owns it.
  TItemMenu& FAdicionaItem(std::string nome, std::string legenda, int indiceImagem = -1,
                           std::function<void()> aoClicar = {});
  const std::vector<std::unique_ptr<TItemMenu>>& Itens() const { return itens_; }
  // The item of that component name, or null.
  TItemMenu* FItem(const std::string& nome) const;
  const TListaImagens* Imagens() const { return imagens_; }

  void SetAoAbrir(std::function<void()> evento) { aoAbrir_ = std::move(evento); }

  // Opens the menu: raises the before-popup event, then (Windows) tracks the
  // operator's choice at the cursor and carries it out. POSIX: nobody is
  // there to choose, so only the event runs. Windows: while the menu is open
  // the thread's message loop keeps running its timers and posted messages;
  // ending the loop closes the menu, and once it was ended the menu does not
  // open.
  void PAbre();
  // Carries out the operator's choice of `item` in the open menu: its click
  // runs when it is enabled and no separator; otherwise nothing happens.
  void PEscolhe(const TItemMenu& item);

private:
  const TListaImagens* imagens_;
  std::vector<std::unique_ptr<TItemMenu>> itens_;
  std::function<void()> aoAbrir_;
};

// The icon in the notification area. Created invisible; destroying it
// removes it. Its events run on the message loop of the creating thread.
class TIconeBandeja {
public:
  // Images from `imagens`, popup menu `menu` (both borrowed, must outlive it).
  TIconeBandeja(const TListaImagens& imagens, TMenuPopup& menu);
  ~TIconeBandeja();
  TIconeBandeja(const TIconeBandeja&) = delete;
  TIconeBandeja& operator=(const TIconeBandeja&) = delete;

  void SetVisivel(bool valor);
  bool Visivel() const;
  // Image shown, from the image list; changing it replaces the icon's image.
  void SetIndiceImagem(int indice);
  int IndiceImagem() const;
  void SetDica(const std::string& dica);
  const std::string& Dica() const;
  // Whether the left button opens the menu as well as the right one.
  void SetAbreComBotaoEsquerdo(bool valor);
  bool AbreComBotaoEsquerdo() const;

  // Where there is no desktop, operator signal `numero` (1 = SIGUSR1,
  // 2 = SIGUSR2) stands for the mouse: while the icon is visible it opens the
  // menu (the before-popup event runs) and then chooses `item`, on the
  // creating thread's loop. A greyed item is not carried out. Choices that
  // wait collapse: at most one of each item waits, and they are carried out
  // one loop message at a time in the order each was last asked for; once
  // the loop was told to end (Termina), those still waiting are dropped.
  // Without a loop on the creating thread, signals are not received. A
  // signal reaches one icon per process, the last one associated with it,
  // until that icon is destroyed. Windows: no effect (a choice is only made
  // in the open menu, and carried out at once).
  void PAssociaSinal(int numero, const TItemMenu& item);

private:
  struct TDados;
  std::shared_ptr<TDados> dados_;
};

// Shows a modal warning box with `texto` and an OK button, returning when
// the operator closes it. POSIX: writes `texto` as a line on standard error.
// Windows: while the box is shown the thread's message loop keeps running its
// timers and posted messages; ending the loop closes the box, and once it was
// ended no box is shown.
void PMostraAviso(const std::string& texto);
