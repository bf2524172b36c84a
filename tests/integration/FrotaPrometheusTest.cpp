// The Prometheus configuration and alert rules that README.md gives for a
// fleet, checked by Prometheus's own promtool as an operator would run it:
// the configuration and the rules load, and each alert fires on the series
// it is meant for and not before. promtool comes with Debian's prometheus
// package (scripts/setup.sh); without it these tests fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/support/BlocosReadme.h"
#include "tests/support/DiretorioTemporario.h"
#include "tests/support/ProcessoTeste.h"

using ::testing::HasSubstr;
using std::chrono::seconds;

namespace {

// The README's two files written into `dir`; false (and a failure) when
// the README lacks one.
bool FEscreveArquivos(const TDiretorioTemporario& dir) {
  const auto blocos = FBlocosReadme(FLeReadme(), "prometheus");
  for (const char* nome : {"prometheus.yml", "sentrova-rules.yml"}) {
    auto bloco = blocos.find(nome);
    if (bloco == blocos.end() || bloco->second.empty()) {
      ADD_FAILURE() << "README.md has no block " << nome;
      return false;
    }
    dir.Escreve(nome, bloco->second);
  }
  return true;
}

TResultadoProcesso FPromtool(const TDiretorioTemporario& dir, const std::vector<std::string>& argumentos) {
  std::vector<std::string> argv = {FProgramaNoPath("promtool")};
  argv.insert(argv.end(), argumentos.begin(), argumentos.end());
  TOpcoesProcesso opcoes;
  opcoes.Diretorio = dir.Caminho();
  return FExecutaProcesso(argv, {}, seconds(120), opcoes);
}

// Cases of each alert, at the edge where it starts firing: the instance
// down for a minute (pending before), more than three starts in 15 minutes
// summed over the reasons (three are not enough), and a Sentrova that
// cannot be scraped for two minutes.
const char* const kCasosRegras = R"(rule_files:
  - sentrova-rules.yml
evaluation_interval: 15s
tests:
  - interval: 15s
    input_series:
      - series: 'sentrova_instance_up{job="sentrova",instance="db1:4751",id="A"}'
        values: '1 1 0x12'
      - series: 'sentrova_instance_up{job="sentrova",instance="db1:4751",id="B"}'
        values: '1x14'
      - series: 'sentrova_instance_restarts_total{job="sentrova",instance="db1:4751",id="A",reason="death"}'
        values: '0 1 1 2 2x10'
      - series: 'sentrova_instance_restarts_total{job="sentrova",instance="db1:4751",id="A",reason="freeze"}'
        values: '0 0 1 1 2x10'
      - series: 'up{job="sentrova",instance="db1:4751"}'
        values: '1x14'
      - series: 'up{job="sentrova",instance="db2:4751"}'
        values: '1 0x13'
    alert_rule_test:
      - eval_time: 1m15s
        alertname: SentrovaInstanceDown
        exp_alerts: []
      - eval_time: 1m30s
        alertname: SentrovaInstanceDown
        exp_alerts:
          - exp_labels:
              severity: critical
              job: sentrova
              instance: db1:4751
              id: A
            exp_annotations:
              summary: "Firebird instance A on db1:4751 does not answer"
      - eval_time: 45s
        alertname: SentrovaInstanceRestarting
        exp_alerts: []
      - eval_time: 1m
        alertname: SentrovaInstanceRestarting
        exp_alerts:
          - exp_labels:
              severity: warning
              instance: db1:4751
              id: A
            exp_annotations:
              summary: "Firebird instance A on db1:4751 was started again 4 times in 15 minutes"
      - eval_time: 2m
        alertname: SentrovaNotScraped
        exp_alerts: []
      - eval_time: 2m30s
        alertname: SentrovaNotScraped
        exp_alerts:
          - exp_labels:
              severity: critical
              job: sentrova
              instance: db2:4751
            exp_annotations:
              summary: "Sentrova on db2:4751 cannot be scraped"
)";

}  // namespace

TEST(FrotaPrometheus, ConfiguracaoERegrasDoReadmePassamNoPromtool) {
  ASSERT_NE(FProgramaNoPath("promtool"), "") << "promtool is missing: bash scripts/setup.sh prometheus";
  TDiretorioTemporario dir;
  ASSERT_TRUE(FEscreveArquivos(dir));
  // The configuration names the rules file, which is loaded with it.
  const TResultadoProcesso config = FPromtool(dir, {"check", "config", "prometheus.yml"});
  EXPECT_EQ(config.Codigo, 0) << config.Saida << config.Erros;
  EXPECT_THAT(config.Saida + config.Erros, HasSubstr("1 rule files found"));
  const TResultadoProcesso regras = FPromtool(dir, {"check", "rules", "sentrova-rules.yml"});
  EXPECT_EQ(regras.Codigo, 0) << regras.Saida << regras.Erros;
  EXPECT_THAT(regras.Saida + regras.Erros, HasSubstr("3 rules found"));
  // The scrape asks for the metrics path, with the access control's pair.
  const std::string yml = dir.Le("prometheus.yml");
  EXPECT_THAT(yml, HasSubstr("job_name: sentrova"));
  EXPECT_THAT(yml, HasSubstr("metrics_path: /metrics"));
  EXPECT_THAT(yml, HasSubstr("basic_auth:"));
}

TEST(FrotaPrometheus, CadaAlertaDisparaNaSerieQueODeveDisparar) {
  ASSERT_NE(FProgramaNoPath("promtool"), "") << "promtool is missing: bash scripts/setup.sh prometheus";
  TDiretorioTemporario dir;
  ASSERT_TRUE(FEscreveArquivos(dir));
  dir.Escreve("casos.yml", kCasosRegras);
  const TResultadoProcesso teste = FPromtool(dir, {"test", "rules", "casos.yml"});
  EXPECT_EQ(teste.Codigo, 0) << teste.Saida << teste.Erros;
  EXPECT_THAT(teste.Saida + teste.Erros, HasSubstr("SUCCESS"));
}
