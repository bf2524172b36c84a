// The service run by hand on a terminal: tells the person watching that it
// started, where its status page and its log are, that it is stopping and
// that it stopped. Every call goes on to the service it wraps; run by the
// service manager, or with standard error not a terminal, it tells nothing.
#pragma once

#include <memory>

#include "platform/Servico.h"

class TSvVardonService;

class TServicoNoTerminal : public IServico {
public:
  // `terminal`: whether to tell (standard error is a terminal).
  TServicoNoTerminal(std::unique_ptr<TSvVardonService> servico, bool terminal);
  ~TServicoNoTerminal() override;

  void ServiceStart(bool& Started) override;
  void ServiceExecute(TLacoMensagens& Laco) override;
  void ServiceAfterInstall() override;
  void PAvisaParada() override;

  // Destroys the service (which stops every server it started), then tells
  // that it stopped, if it told that it started.
  void PEncerra();

private:
  std::unique_ptr<TSvVardonService> Servico_;
  bool Terminal_;
  bool Avisou_ = false;
};
