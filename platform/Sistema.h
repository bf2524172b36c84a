// Small facts of the running system: the calling thread's and the
// process's ids, the local clock, and appending text to a file.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct TDataHoraLocal {
  int ano, mes, dia, hora, minuto, segundo, milissegundo;
};

// Id of the calling thread as the system numbers threads.
uint32_t FIdThread();

// Id of this process as the system numbers processes.
long long FIdProcesso();

// The local wall-clock date and time now, or at `momento`.
TDataHoraLocal FDataHoraLocal();
TDataHoraLocal FDataHoraLocal(std::chrono::system_clock::time_point momento);

// Opens the file for appending (creating it when missing), writes the text
// and closes it. Returns 0 on success, or the system's error code. The text
// is appended whole or not at all: a write cut short (a full disk) is taken
// back, so the file never ends in part of the text.
int FAcrescentaArquivo(const std::string& caminho, std::string_view texto);

// Writes one error entry to the system log (the Windows event log, syslog on
// POSIX) under the given source name, and the line "<origem>: <mensagem>" to
// standard error when the process has one.
void PRegistraErroSistema(const std::string& origem, const std::string& mensagem);

// How grave an entry of the system log is.
enum class TGravidadeEvento { Informacao, Alerta, Erro };

// Writes one entry to the system log under the source `origem`: on Windows
// the event log's Application log with the event id `idEvento` (whose text
// in the program's message table is the entry's text itself, so that Event
// Viewer shows it); on POSIX one syslog datagram to the local socket
// (/dev/log): "<pri>Mmm dd hh:mm:ss origem[pid]: [id] mensagem", facility
// daemon, priority info, warning or err. It never waits: an entry that the
// system log cannot take at once is lost. Nothing on standard error; a
// failure is not reported.
void PRegistraEventoSistema(const std::string& origem, TGravidadeEvento gravidade, uint32_t idEvento,
                            const std::string& mensagem);
// POSIX: the socket PRegistraEventoSistema writes to from now on (empty:
// /dev/log again), for a system log that listens elsewhere. Windows: nothing.
void PDefineDestinoSyslog(const std::string& caminho);

// The program that listens on a TCP port of this machine (any local
// address, IPv4 or IPv6).
struct TOuvintePorta {
  long Pid = 0;      // 0 when the listener's process cannot be found (another user's, ...)
  std::string Nome;  // its program's name, empty when not known
};
// The listener of the TCP port `porta`, or nothing when no socket listens
// on it. On Linux, unless the port can be bound on every address (nothing
// listens), read from /proc/net/tcp and tcp6 (the socket's inode) and
// /proc/*/fd (the process that holds it); on Windows GetExtendedTcpTable.
std::optional<TOuvintePorta> FOuvintePortaTcp(int porta);
