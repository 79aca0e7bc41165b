// Usage: cn_screenshot --rota NAME --saida FILE.png [--largura 1000] [--altura 750]
//          [--args JSON-object] [--dialogo padrao|callback] [--mensagem TEXT]
//          [--qualidade CLASSE,TAXA,LATENCIA,ROTULO]
// Shows the app's root view at the working size with NAME opened on its navigator, waits for
// it to paint and saves the window's picture. Without QT_QPA_PLATFORM it draws offscreen.
#include <QApplication>
#include <QCommandLineParser>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <cstdio>

#include "routes/dialogs_route.h"
#include "routes/navigator.h"
#include "routes/widget_update_route.h"
#include "views/cloud_norvale.h"
#include "widget/layout/estaticas_conexao_widget.h"
#include "widget/tema.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  Tema::aplicar(app);

  QCommandLineParser cli;
  cli.addHelpOption();
  const QCommandLineOption rota(QStringLiteral("rota"), QStringLiteral("route name"), QStringLiteral("nome"),
                                QStringLiteral("/acessos"));
  const QCommandLineOption saida(QStringLiteral("saida"), QStringLiteral("PNG file"), QStringLiteral("arquivo"));
  const QCommandLineOption largura(QStringLiteral("largura"), QStringLiteral("width"), QStringLiteral("px"),
                                   QStringLiteral("1000"));
  const QCommandLineOption altura(QStringLiteral("altura"), QStringLiteral("height"), QStringLiteral("px"),
                                  QStringLiteral("750"));
  const QCommandLineOption argumentos(QStringLiteral("args"), QStringLiteral("route arguments (JSON object)"),
                                      QStringLiteral("json"));
  const QCommandLineOption dialogo(QStringLiteral("dialogo"), QStringLiteral("padrao or callback"),
                                   QStringLiteral("tipo"));
  const QCommandLineOption mensagem(QStringLiteral("mensagem"), QStringLiteral("message of the padrao dialog"),
                                    QStringLiteral("texto"), QStringLiteral("Acesso excluído com sucesso!"));
  const QCommandLineOption qualidade(QStringLiteral("qualidade"), QStringLiteral("CLASSE,TAXA,LATENCIA,ROTULO"),
                                     QStringLiteral("valores"));
  cli.addOptions({rota, saida, largura, altura, argumentos, dialogo, mensagem, qualidade});
  cli.process(app);
  if (!cli.isSet(saida)) {
    std::fprintf(stderr, "cn_screenshot: --saida is required\n");
    return 2;
  }

  auto* estado = new WidgetUpdateRoute;
  CloudNorvale raiz(estado);
  raiz.setWindowFlag(Qt::FramelessWindowHint, true);
  raiz.setFixedSize(cli.value(largura).toInt(), cli.value(altura).toInt());

  QVariantMap args;
  if (cli.isSet(argumentos)) {
    QJsonParseError erro{};
    const QJsonDocument doc = QJsonDocument::fromJson(cli.value(argumentos).toUtf8(), &erro);
    if (!doc.isObject()) {
      std::fprintf(stderr, "cn_screenshot: --args is not a JSON object: %s\n", qPrintable(erro.errorString()));
      return 2;
    }
    args = doc.object().toVariantMap();
  }
  raiz.navigator()->pushNamedAndRemoveAll(cli.value(rota), args);
  raiz.show();

  if (cli.isSet(qualidade)) {
    const QStringList v = cli.value(qualidade).split(QLatin1Char(','));
    if (v.size() != 4) {
      std::fprintf(stderr, "cn_screenshot: --qualidade needs CLASSE,TAXA,LATENCIA,ROTULO\n");
      return 2;
    }
    for (auto* caixa : raiz.findChildren<EstaticasConexaoWidget*>()) {
      caixa->mostrar(QualidadeConexao{v[1].toDouble(), v[2].toInt(), v[0].toInt(), v[3]});
    }
  }
  if (cli.value(dialogo) == QLatin1String("padrao")) {
    DialogsRoute::defaultDialog(raiz.navigator(), cli.value(mensagem));
  } else if (cli.value(dialogo) == QLatin1String("callback")) {
    auto t = DialogsRoute::defaultCallbackDialog(raiz.navigator(), [] () -> QCoro::Task<void> { co_return; });
    (void)t;
  } else if (cli.isSet(dialogo)) {
    std::fprintf(stderr, "cn_screenshot: unknown --dialogo %s\n", qPrintable(cli.value(dialogo)));
    return 2;
  }

  int status = 0;
  QTimer::singleShot(400, &app, [&] {
    if (!raiz.grab().save(cli.value(saida))) {
      std::fprintf(stderr, "cn_screenshot: cannot write %s\n", qPrintable(cli.value(saida)));
      status = 1;
    }
    app.quit();
  });
  app.exec();
  return status;
}
