// The tray interface: an icon in the notification area whose popup menu
// opens the status page (Status) and enables (Habilitar) or disables
// (Desabilitar) every instance through the supervisor. The icon's image shows
// which of the two was carried out last: 0 enabled, 1 disabled.
//
// Created on the service thread, so every menu event runs there. Invisible
// until PInicializa; destroying it removes the icon. Errors raised by a menu
// command are logged at ALERTA and shown in a warning box; the command's
// remaining steps are skipped and the service goes on.
#pragma once

#include <exception>
#include <memory>

#include "common/Objeto.h"
#include "platform/Bandeja.h"

class TDmGerenciadorFireBird;

class TDmGerenciadorInterface : public TObjeto {
public:
  TDmGerenciadorInterface();
  ~TDmGerenciadorInterface() override;
  TDmGerenciadorInterface(const TDmGerenciadorInterface&) = delete;
  TDmGerenciadorInterface& operator=(const TDmGerenciadorInterface&) = delete;

  const char* ClassName() const override { return "TDmGerenciadorInterface"; }

  // Keeps the supervisor (borrowed, must outlive this object) and shows the
  // icon. Called once, at service start. Errors propagate.
  void PInicializa(TDmGerenciadorFireBird& Gerenciador);

  // Menu events, on the service thread.
  void puBandejaPopup();
  void miStatusClick();
  void miHabilitarClick();
  void miDesabilitarClick();
  // Reports an error raised by a menu event: ALERTA entry and warning box.
  void PTrataExcecao(const std::exception& E);

  // Components, for the service's readers and tests.
  const TListaImagens& imlIcones() const { return *imlIcones_; }
  const TMenuPopup& puBandeja() const { return *puBandeja_; }
  const TIconeBandeja& TrayIcon() const { return *TrayIcon_; }
  const TItemMenu& miStatus() const { return *miStatus_; }
  const TItemMenu& N1() const { return *N1_; }
  const TItemMenu& miHabilitar() const { return *miHabilitar_; }
  const TItemMenu& miDesabilitar() const { return *miDesabilitar_; }
  // The menu's skin: no skin library is drawn with here, so only whether it
  // was activated is kept.
  bool SkinAtivo() const { return SkinAtivo_; }

private:
  void PCriaImagens();
  void PCriaMenu();
  void PCriaIcone();
  // The supervisor given to PInicializa; raises EErro before it.
  TDmGerenciadorFireBird& FGerenciador() const;

  std::unique_ptr<TListaImagens> imlIcones_;
  std::unique_ptr<TMenuPopup> puBandeja_;
  TItemMenu* miStatus_ = nullptr;
  TItemMenu* N1_ = nullptr;
  TItemMenu* miHabilitar_ = nullptr;
  TItemMenu* miDesabilitar_ = nullptr;
  std::unique_ptr<TIconeBandeja> TrayIcon_;
  bool SkinAtivo_ = false;
  TDmGerenciadorFireBird* Gerenciador_ = nullptr;
};
