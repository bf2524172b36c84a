// Small facts of the running system: the calling thread's and the
// process's ids, the local clock, and appending text to a file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct TDataHoraLocal {
  int ano, mes, dia, hora, minuto, segundo, milissegundo;
};

// Id of the calling thread as the system numbers threads.
uint32_t FIdThread();

// Id of this process as the system numbers processes.
long long FIdProcesso();

// The local wall-clock date and time now.
TDataHoraLocal FDataHoraLocal();

// Opens the file for appending (creating it when missing), writes the text
// and closes it. Returns 0 on success, or the system's error code. The text
// is appended whole or not at all: a write cut short (a full disk) is taken
// back, so the file never ends in part of the text.
int FAcrescentaArquivo(const std::string& caminho, std::string_view texto);

// Writes one error entry to the system log (the Windows event log, syslog on
// POSIX) under the given source name, and the line "<origem>: <mensagem>" to
// standard error when the process has one.
void PRegistraErroSistema(const std::string& origem, const std::string& mensagem);
