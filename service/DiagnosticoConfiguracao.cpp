/*
 * Finds the section and key names in a loaded configuration that are not in the tables of known
 * names, and proposes the name that was probably meant. FNomesDesconhecidos matches each section
 * to an entry of kSecoes: an unmatched section is reported whole, a matched one has its keys
 * checked against that entry. The suggestions rest on FDistanciaEdicao, with a few rules for
 * instance sections tried first. The tables must follow what the configuration readers look up, or
 * a valid name is reported as unknown.
 */
#include "service/DiagnosticoConfiguracao.h"

#include <algorithm>
#include <optional>

#include "common/IniFile.h"

namespace {
// What Sentrova reads from Sentrova.ini.
constexpr std::string_view kPrefixoInstancia = "FB_";
// A key newly read from [CONFIG] has to be added here too.
constexpr std::string_view kChavesConfig[] = {"AUTORECOVER",     "MANTAINANCEPORT",    "MANTAINANCEBIND",
                                              "MAXCONNECTIONS",  "CREDENTIALKEY",      "PROBETIMEOUT",
                                              "STOPTIMEOUT",     "STARTTIMEOUT",       "RESTARTDELAYMAX",
                                              "MANTAINANCEUSER", "MANTAINANCEPASSWORD"};
constexpr std::string_view kChavesReinicio[] = {"TIME"};
constexpr std::string_view kChavesAlerta[] = {"COMMAND", "TIMEOUT", "COOLDOWN"};
constexpr std::string_view kChavesInstancia[] = {"PATH", "URL", "PORT", "USER_NAME", "PASSWORD"};

struct TSecaoLida {
  std::string_view Nome;  // as the suggestion shows it
  const std::string_view* Chaves;
  size_t Total;
};
constexpr TSecaoLida kSecoes[] = {
    {"CONFIG", kChavesConfig, std::size(kChavesConfig)},
    {"RESTART", kChavesReinicio, std::size(kChavesReinicio)},
    {"ALERT", kChavesAlerta, std::size(kChavesAlerta)},
    {"FB_<ID>", kChavesInstancia, std::size(kChavesInstancia)},
};
// The instance entry must stay last in kSecoes: the loops that stop before this index take the
// entries below it as fixed names.
constexpr size_t kSecaoInstancia = 3;

// Changes ASCII letters only and does not depend on the locale; the bytes of an accented letter
// stay as they are.
char FMaiuscula(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
bool FAlfanumerico(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool FComecaCom(std::string_view texto, std::string_view prefixo) {
  return texto.size() >= prefixo.size() && FIgualSemCaixa(texto.substr(0, prefixo.size()), prefixo);
}

// Close enough to be a slip of the keyboard: a quarter of the name's
// characters, at least one.
bool FProximo(std::string_view escrito, std::string_view conhecido, size_t& distancia) {
  distancia = FDistanciaEdicao(escrito, conhecido);
  // The division rounds down: "PORT" allows 1 slip, "MANTAINANCEPASSWORD" (19 characters) allows
  // 4, and "URL" would get 0 without the minimum of one.
  return distancia <= std::max<size_t>(1, conhecido.size() / 4);
}

// The section that `nome` reads as, when Sentrova reads it.
std::optional<size_t> FSecaoLida(std::string_view nome) {
  // The prefix alone decides, whatever follows it; the other sections must match in full, apart
  // from case.
  if (FComecaCom(nome, kPrefixoInstancia)) return kSecaoInstancia;
  for (size_t i = 0; i < kSecaoInstancia; ++i)
    if (FIgualSemCaixa(nome, kSecoes[i].Nome)) return i;
  return std::nullopt;
}

bool FChaveDe(const TSecaoLida& secao, std::string_view chave) {
  return std::any_of(secao.Chaves, secao.Chaves + secao.Total,
                     [&](std::string_view c) { return FIgualSemCaixa(c, chave); });
}

// An unknown section: an instance section written otherwise ("FB-Principal",
// "fb Principal"; or any section holding an instance's keys) becomes
// "[FB_<ID>]"; a slip in CONFIG, RESTART or ALERT gives that name.
std::string FSugestaoSecao(const std::string& nome, const std::vector<std::string>& chaves) {
  // The third character must not be a letter or digit, so "FBMain" does not count as a prefix
  // written otherwise, while "FB" alone gives "[FB_<ID>]".
  if (FComecaCom(nome, "FB") && (nome.size() == 2 || !FAlfanumerico(nome[2]))) {
    size_t inicio = 2;
    while (inicio < nome.size() && !FAlfanumerico(nome[inicio])) ++inicio;
    std::string id = nome.substr(inicio);
    return "[FB_" + (id.empty() ? std::string("<ID>") : id) + "]";
  }
  // One known key is enough: a section [Main] holding PORT suggests "[FB_Main]". This comes before
  // the spelling test and so wins over it.
  if (std::any_of(chaves.begin(), chaves.end(),
                  [](const std::string& c) { return FChaveDe(kSecoes[kSecaoInstancia], c); }))
    return "[FB_" + nome + "]";
  std::string melhor;
  size_t menor = std::string::npos;
  for (size_t i = 0; i < kSecaoInstancia; ++i) {
    size_t distancia;
    // FProximo sets distancia before the second test reads it. The strict comparison keeps the
    // earlier entry on a tie.
    if (FProximo(nome, kSecoes[i].Nome, distancia) && distancia < menor) {
      menor = distancia;
      melhor = "[" + std::string(kSecoes[i].Nome) + "]";
    }
  }
  return melhor;
}

// An unknown key of the section `lida`: the nearest key of that section,
// otherwise the same or a near key of another section, named with it.
std::string FSugestaoChave(size_t lida, const std::string& chave) {
  // The first pass looks in the key's own section and the second in the others, so a near key at
  // home wins over an exact one elsewhere. TIMEOUT in [CONFIG] is too far from PROBETIMEOUT (5
  // slips, 3 allowed), so the second pass gives "[ALERT] TIMEOUT".
  for (bool outras : {false, true}) {
    std::string melhor;
    size_t menor = std::string::npos;
    for (size_t i = 0; i < std::size(kSecoes); ++i) {
      // Skips the other sections in the first pass and the key's own section in the second.
      if ((i != lida) != outras) continue;
      const TSecaoLida& secao = kSecoes[i];
      for (size_t k = 0; k < secao.Total; ++k) {
        size_t distancia;
        if (FProximo(chave, secao.Chaves[k], distancia) && distancia < menor) {
          menor = distancia;
          melhor = outras ? "[" + std::string(secao.Nome) + "] " + std::string(secao.Chaves[k])
                          : std::string(secao.Chaves[k]);
        }
      }
    }
    if (!melhor.empty()) return melhor;
  }
  return std::string();
}
}  // namespace

std::string TNomeDesconhecido::Texto(const std::string& arquivo) const {
  std::string texto =
      SecaoToda ? "Seção [" + Secao + "] de \"" + arquivo + "\" desconhecida: ignorada com suas chaves"
                : (Chave.empty() ? std::string("Chave vazia") : "Chave " + Chave) + " da seção [" + Secao + "] de \"" +
                      arquivo + "\" desconhecida: ignorada";
  return Sugestao.empty() ? texto : texto + "; seria " + Sugestao + "?";
}

std::vector<TNomeDesconhecido> FNomesDesconhecidos(const TIniMemoria& ini) {
  std::vector<TNomeDesconhecido> desconhecidos;
  for (size_t i = 0; i < ini.Secoes().size(); ++i) {
    const std::string& secao = ini.Secoes()[i];
    const std::vector<std::string> chaves = ini.Chaves(i);
    const std::optional<size_t> lida = FSecaoLida(secao);
    // The keys of an unknown section are not reported one by one, since the message already says
    // they are ignored with it.
    if (!lida) {
      desconhecidos.push_back({true, secao, std::string(), FSugestaoSecao(secao, chaves)});
      continue;
    }
    for (const std::string& chave : chaves)
      if (!FChaveDe(kSecoes[*lida], chave)) desconhecidos.push_back({false, secao, chave, FSugestaoChave(*lida, chave)});
  }
  return desconhecidos;
}

// Counts the insertions, deletions, replacements and swaps of two neighbouring characters that
// turn one text into the other, ignoring ASCII case. "PROT" is 1 away from "PORT".
size_t FDistanciaEdicao(std::string_view a, std::string_view b) {
  // Rows i-2, i-1 and i of the table of distances between prefixes.
  std::vector<size_t> anterior2(b.size() + 1), anterior(b.size() + 1), atual(b.size() + 1);
  // Row 0: making the first j characters of b out of nothing takes j insertions.
  for (size_t j = 0; j <= b.size(); ++j) anterior[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    atual[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const bool igual = FMaiuscula(a[i - 1]) == FMaiuscula(b[j - 1]);
      // The cheapest of dropping a character of a, adding one of b, or pairing the two, which is
      // free when they are equal.
      atual[j] = std::min({anterior[j] + 1, atual[j - 1] + 1, anterior[j - 1] + (igual ? 0 : 1)});
      // The last two characters are swapped, so the cost is that of the prefixes before them plus
      // one. In "PROT" and "PORT" at i = 3 and j = 3 that is 0 + 1. The bounds on i and j keep the
      // indexes from going below zero.
      if (i > 1 && j > 1 && FMaiuscula(a[i - 1]) == FMaiuscula(b[j - 2]) &&
          FMaiuscula(a[i - 2]) == FMaiuscula(b[j - 1]))
        atual[j] = std::min(atual[j], anterior2[j - 2] + 1);
    }
    // After both swaps the rows i-1 and i are in anterior2 and anterior, and atual holds the
    // oldest row, which the next turn overwrites.
    anterior2.swap(anterior);
    anterior.swap(atual);
  }
  // The last finished row has been swapped into anterior. With an empty a this is still row 0,
  // which gives the length of b.
  return anterior[b.size()];
}
