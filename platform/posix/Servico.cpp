#include "platform/Servico.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "platform/Aplicacao.h"
#include "platform/LacoMensagens.h"
#include "platform/Sistema.h"

namespace {
const char* const DiretorioUnidades = "/etc/systemd/system/";

std::string FArquivoUnidade(const std::string& nome) { return DiretorioUnidades + nome + ".service"; }

std::string FNomeExecutavel() {
  std::string caminho = FCaminhoExecutavel();
  return caminho.substr(caminho.find_last_of('/') + 1);
}

struct TReceptores {
  std::mutex mutex;
  std::map<int, std::function<void()>> porNumero;
};
TReceptores& FReceptores() {
  static TReceptores receptores;
  return receptores;
}

void PReportaFalha(const std::string& nome, const std::string& texto) {
  std::cerr << nome << ": " << texto << std::endl;
}
}  // namespace

void TAplicacaoServico::PTrataErro(const std::exception& erro) {
  PRegistraErroSistema(FNomeExecutavel(), erro.what());
}

int TAplicacaoServico::PInstala(IServico& servico, bool silencioso) {
  std::string arquivo = FArquivoUnidade(definicao_.Nome);
  std::ofstream unidade(arquivo, std::ios::trunc);
  unidade << "[Unit]\nDescription=" << definicao_.NomeExibicao << "\n\n[Service]\nType=simple\n"
          << "ExecStart=\"" << FCaminhoExecutavel() << "\"\nKillMode=process\n\n"
          << "[Install]\nWantedBy=multi-user.target\n";
  unidade.close();
  if (!unidade) {
    PReportaFalha(definicao_.Nome, std::string("não foi possível instalar o serviço: ") +
                                       std::strerror(errno ? errno : EIO));
    return 1;
  }
  try {
    servico.ServiceAfterInstall();
  } catch (const std::exception& e) {
    std::remove(arquivo.c_str());
    PReportaFalha(definicao_.Nome, std::string("não foi possível instalar o serviço: ") + e.what());
    return 1;
  }
  if (!silencioso) std::cout << "Serviço " << definicao_.Nome << " instalado com sucesso." << std::endl;
  return 0;
}

int TAplicacaoServico::PDesinstala(bool silencioso) {
  if (std::remove(FArquivoUnidade(definicao_.Nome).c_str()) != 0) {
    PReportaFalha(definicao_.Nome,
                  std::string("não foi possível desinstalar o serviço: ") + std::strerror(errno));
    return 1;
  }
  if (!silencioso) std::cout << "Serviço " << definicao_.Nome << " desinstalado com sucesso." << std::endl;
  return 0;
}

int TAplicacaoServico::PExecutaServico(IServico& servico) {
  // Signals are taken by this thread alone: block them before any other
  // thread exists so that every thread inherits the mask.
  sigset_t sinais;
  sigemptyset(&sinais);
  for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) sigaddset(&sinais, s);
  pthread_sigmask(SIG_BLOCK, &sinais, nullptr);

  // The loop is made on the service thread (timers bind to it there) and
  // outlives that thread, so that a late stop request still finds it.
  std::unique_ptr<TLacoMensagens> laco;
  std::promise<void> lacoPronto;
  std::atomic<bool> threadTerminou{false};
  std::atomic<bool> falhou{false};
  std::thread threadServico([&] {
    laco = std::make_unique<TLacoMensagens>();
    laco->SetTratadorErro(&TAplicacaoServico::PTrataErro);
    lacoPronto.set_value();
    bool iniciado = true;
    try {
      servico.ServiceStart(iniciado);
    } catch (const std::exception& e) {
      PRegistraErroSistema(definicao_.Nome, e.what());
      iniciado = false;
      falhou = true;
    }
    if (iniciado) servico.ServiceExecute(*laco);
    threadTerminou = true;
  });

  lacoPronto.get_future().wait();
  while (!threadTerminou) {
    timespec espera{0, 100 * 1000 * 1000};
    int s = sigtimedwait(&sinais, nullptr, &espera);
    if (s == SIGTERM || s == SIGINT) {
      laco->Termina();
      break;
    }
    if (s == SIGUSR1) PEntregaSinal(1);
    if (s == SIGUSR2) PEntregaSinal(2);
  }
  threadServico.join();
  return falhou ? 1 : 0;
}

bool FGravaDescricaoServico(const std::string& nomeServico, const std::string& descricao) {
  std::string arquivo = FArquivoUnidade(nomeServico);
  std::ifstream entrada(arquivo);
  if (!entrada) return false;
  std::ostringstream novo;
  std::string linha;
  while (std::getline(entrada, linha))
    novo << (linha.rfind("Description=", 0) == 0 ? "Description=" + descricao : linha) << '\n';
  entrada.close();
  std::ofstream saida(arquivo, std::ios::trunc);
  saida << novo.str();
  saida.close();
  if (!saida) throw std::runtime_error("não foi possível gravar a descrição do serviço: " + arquivo);
  return true;
}

void PRegistraReceptorSinal(int numero, std::function<void()> receptor) {
  std::lock_guard<std::mutex> trava(FReceptores().mutex);
  FReceptores().porNumero[numero] = std::move(receptor);
}

void PEntregaSinal(int numero) {
  std::function<void()> receptor;
  {
    std::lock_guard<std::mutex> trava(FReceptores().mutex);
    auto it = FReceptores().porNumero.find(numero);
    if (it != FReceptores().porNumero.end()) receptor = it->second;
  }
  if (receptor) receptor();
}
