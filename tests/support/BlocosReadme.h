// The files that README.md shows, read back for the tests that check them:
// a fenced block between "<!-- TIPO: NOME -->" and "<!-- /TIPO -->"; and
// the systemd unit of the source tree (scripts/sentrova.service).
#pragma once

#include <map>
#include <string>

// The README of the source tree.
std::string FLeReadme();

// Each block of kind `tipo` in `readme`, by the name its marker gives,
// without its fence lines. Fails the calling test when a marker is not
// closed or holds no fenced block.
std::map<std::string, std::string> FBlocosReadme(const std::string& readme, const std::string& tipo);

// scripts/sentrova.service without its comment lines (those starting with
// '#') and the blank lines before its first section, with its ExecStart and
// Description lines replaced by `execStart` and `descricao` when these are
// not empty.
std::string FUnidadeSystemd(const std::string& execStart = {}, const std::string& descricao = {});

// The program `nome` as found through PATH, or "" when there is none.
std::string FProgramaNoPath(const std::string& nome);
