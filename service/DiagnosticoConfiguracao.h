// The names in Sentrova.ini that Sentrova does not read. The reader ignores
// them, so a misspelt section or key would otherwise leave a setting at its
// default or an instance unsupervised without a word: each is told, with the
// nearest name that Sentrova does read when one is close.
//
// Read: [CONFIG] and its settings, [RESTART] TIME, [ALERT] COMMAND, TIMEOUT
// and COOLDOWN, and the instance sections [FB_<ID>] with PATH, URL, PORT,
// USER_NAME and PASSWORD. Section and key names ignore case, as the
// reader's do. A key read by Sentrova belongs in the table of
// DiagnosticoConfiguracao.cpp as well.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class TIniMemoria;

// One section or key that Sentrova does not read.
struct TNomeDesconhecido {
  bool SecaoToda = false;  // the whole section is unknown, Chave is empty
  std::string Secao;       // the section as written
  std::string Chave;       // the key as written (a line "=value" has an empty one)
  std::string Sugestao;    // the nearest name read ("[CONFIG]", "[FB_Principal]",
                           // "MANTAINANCEPORT", "[RESTART] TIME"); empty when none is close

  // The message naming the file, the section, the key and the suggestion.
  std::string Texto(const std::string& arquivo) const;
};

// Every unknown section (once, its keys not listed) and every unknown key of
// a known section, in file order.
std::vector<TNomeDesconhecido> FNomesDesconhecidos(const TIniMemoria& ini);

// The number of single-character insertions, deletions, substitutions and
// swaps of two neighbours that turn `a` into `b`, ASCII case ignored.
size_t FDistanciaEdicao(std::string_view a, std::string_view b);
