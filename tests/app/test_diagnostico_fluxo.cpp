// A whole short diagnostics run driven through the screens as a user does it: notice, form,
// run view with live figures from three ping workers on loopback, "finish now", the report
// uploaded to the fake web service and the result screen; the run screen is back on its form.
#include <QLabel>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "routes/navigator.h"
#include "routes/widget_update_route.h"
#include "service_test.h"
#include "telas_helpers.h"
#include "ui_helpers.h"
#include "views/diagnostico/dados_diagnostico_view.h"
#include "views/diagnostico/diagnostico_finalizado_view.h"
#include "views/diagnostico/diagnostico_view.h"
#include "views/diagnostico/disclaimer_diagnostico_view.h"
#include "widget/form/botao_padrao_widget.h"

using namespace teste_ui;

namespace {

class FluxoDiagnostico : public fake::ServiceTest {
 protected:
  QTemporaryDir cache;
  fake::ScopedEnv pastaCache{"XDG_CACHE_HOME", cache.path().toStdString()};
  fake::ScopedEnv gateway{"CLOUDNORVALE_GATEWAY_HOST", "127.0.0.1"};
  fake::ScopedEnv google{"CLOUDNORVALE_PUBLIC_HOST", "127.0.0.2"};
  fake::ScopedEnv norvale{"CLOUDNORVALE_SERVICE_HOST", "127.0.0.3"};
  Raiz r;

  void SetUp() override {
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("ping")).isEmpty()) << "sem o programa ping";
    responder("POST", "Publico/EnviaDiagnostico", R"({"sucesso":true})");
  }
  void TearDown() override { r.fechar(); }

  // The app's own state (ping workers, report and upload) over one access held in memory.
  WidgetUpdateRoute* estadoDoApp() {
    Acesso a;
    a.id = QStringLiteral("10");
    a.nomeUsuario = QStringLiteral("ana");
    a.fantasia = QStringLiteral("Padaria Estrela");
    WidgetUpdateRoute::Servicos s;
    s.blackList = []() -> QCoro::Task<QStringList> { co_return QStringList{}; };
    s.getConexaoCloud = [a]() -> QCoro::Task<ConexaoCloudUpdate> {
      ConexaoCloudUpdate d;
      d.acessos = QList<Acesso>{a};
      d.validade = QDateTime::currentDateTime();
      co_return d;
    };
    auto* estado = new WidgetUpdateRoute(s);
    aguardar(estado->getAcess());
    return estado;
  }
};

TEST_F(FluxoDiagnostico, AvisoFormularioExecucaoFimAntecipadoResultado) {
  r.abrir(estadoDoApp());
  WidgetUpdateRoute* estado = r.nav->estado();
  r.nav->pushNamedAndRemoveAll(QStringLiteral("/diagnostico/disclaimer"));
  drenar();
  auto* aviso = naPagina<DisclaimerDiagnosticoView>(r.nav);
  ASSERT_NE(aviso, nullptr);
  clicar(aviso->concordar());
  drenar();

  auto* v = naPagina<DiagnosticoView>(r.nav);
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(esperarAte([v] { return v->pronto(); }, 15000));
  EXPECT_EQ(v->status()->norvale()->situacao()->text(), QStringLiteral("Sucesso"));
  EXPECT_EQ(v->status()->redeLocal()->situacao()->text(), QStringLiteral("Sucesso"));
  EXPECT_EQ(v->status()->google()->situacao()->text(), QStringLiteral("Sucesso"));
  EXPECT_EQ(v->empresa()->controller()->text(), QStringLiteral("Padaria Estrela"));
  digitar(v->telefone(), QStringLiteral("+55 (11) 91234-5678"));
  digitar(v->email(), QStringLiteral("ana@padaria.invalid"));
  clicar(v->iniciar());

  ASSERT_TRUE(esperarAte([v] { return v->vista() == DiagnosticoView::Vista::Execucao; }, 15000));
  const auto run = estado->diagnosticsModel();
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->etapa, DiagnosticsModel::Executando);
  // Live figures: every tab fills in from its own worker.
  DadosDiagnosticoView* dados = v->dados();
  ASSERT_TRUE(esperarAte(
      [dados] {
        for (int aba = 1; aba <= 3; ++aba) {
          if (dados->painel(aba)->aguardando()) return false;
        }
        return true;
      },
      15000));
  clicar(dados->cabeca(2));
  EXPECT_EQ(dados->painel(2)->itens().at(0)->texto(), QStringLiteral("Endereço IP: 127.0.0.1"));
  EXPECT_EQ(dados->painel(1)->itens().at(0)->texto(), QStringLiteral("Endereço IP: 127.0.0.3"));
  EXPECT_EQ(dados->painel(3)->itens().at(12)->texto(), QStringLiteral("Situação do último envio: Sucesso"));
  EXPECT_EQ(v->rotuloAndamento()->text(), QStringLiteral("Em andamento"));

  auto* fim = v->botaoFim();
  ASSERT_NE(qobject_cast<QLabel*>(fim->child()), nullptr);
  EXPECT_EQ(qobject_cast<QLabel*>(fim->child())->text(), QStringLiteral("Clique aqui para finalizar agora"));
  clicar(fim);
  ASSERT_TRUE(esperarAte([this] { return r.nav->nomes().last() == QStringLiteral("/diagnostico/finalizado"); }, 20000));
  drenar();
  auto* resultado = naPagina<DiagnosticoFinalizadoView>(r.nav);
  ASSERT_NE(resultado, nullptr);
  EXPECT_EQ(resultado->titulo()->text(), QStringLiteral("Diagnóstico finalizado com sucesso"));
  EXPECT_FALSE(resultado->error());

  const auto pedidos = servico.requestsTo("Publico/EnviaDiagnostico");
  ASSERT_EQ(pedidos.size(), 1u);
  // The run screen below, once the report is done, forgets the run and shows its form again.
  ASSERT_TRUE(esperarAte([estado] { return estado->diagnosticsModel() == nullptr; }, 5000));
  EXPECT_EQ(run->etapa, DiagnosticsModel::Finalizado);
  EXPECT_GE(run->estatisticasNorvale->totalSucessos, 1);
  EXPECT_EQ(v->vista(), DiagnosticoView::Vista::Formulario);

  clicar(resultado->fechar());
  drenar();
  EXPECT_EQ(r.nav->nomes().last(), QStringLiteral("/diagnostico/disclaimer"));
}

}  // namespace
