// How the failures of one instance's probes are logged: the first failure
// of a kind in full (as ever: the ALERTA line and the error with its stack),
// its repeats only counted, and summed up in one line when the streak ends
// (a success, or a failure of another kind, which is then logged in full)
// and, while it lasts, once every `periodo`.
//
// A kind is the failure's text: the same error from the same server reads
// the same. The record takes the time from its caller and logs nothing
// itself; its owner serialises the calls.
#pragma once

#include <chrono>
#include <optional>
#include <string>

class TResumoFalhas {
public:
  using Momento = std::chrono::system_clock::time_point;

  explicit TResumoFalhas(std::chrono::seconds periodo = std::chrono::seconds(600));

  // What to log for one failure.
  struct TAcao {
    bool Completa = false;             // log this failure in full
    std::optional<std::string> Resumo; // a summing-up line to log first
  };
  // A failure with the text `texto` at `agora`.
  TAcao FFalha(const std::string& texto, Momento agora);
  // A success (or the end of what failed): the summing-up of the streak's
  // repeats, when there were any.
  std::optional<std::string> FFim(Momento agora);

  // The repeats counted since the last summing-up.
  unsigned long Repeticoes() const { return repeticoes_; }

private:
  std::optional<std::string> FResumo(Momento agora);

  std::chrono::seconds periodo_;
  std::string texto_;  // the streak's kind; empty when there is no streak
  bool emSequencia_ = false;
  unsigned long repeticoes_ = 0;
  Momento desde_{};          // the first repeat not summed up yet
  Momento ultimoResumo_{};
};

// The date and time as the log writes them, "yyyy-mm-dd hh:nn:ss", local.
std::string FTextoMomento(std::chrono::system_clock::time_point momento);
