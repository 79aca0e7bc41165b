// The real program on an X server of its own, with AT-SPI on, used with the keyboard alone (XTEST
// keys, never a click): the support screen's analyst drop-down with 2 and with 120,000 analysts,
// the diagnostics form's duration, and an application card of the accesses screen; the dialogs
// of a diagnostics run being closed, of the advanced access and of the accesses update. After
// each key the focused object is read as a screen reader reads it: from the focus events the
// program sends on the accessibility bus.
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>

#include <atomic>

#include <gtest/gtest.h>

#include "fake_sntp_server.h"
#include "dados_programa_real.h"
#include "fake_web_service.h"
// Last: Xlib's macros would break the Qt headers.
#include "programa_real_teclado.h"

using teste_x::esperar;

namespace {

// The working window of the test screen (1366 x 768 unless told otherwise).
const QSize kJanela = teste_x::janelaDeTrabalho();
const QString kDicaAnalista = QStringLiteral("Clique para selecionar o analista");
const QString kChipAcessoAvancado = QStringLiteral("Acesso avançado ativo");

class TecladoReal : public TesteTecladoReal {
 protected:
  void TearDown() override {
    soltar();
    TesteTecladoReal::TearDown();
  }

  // Starts the program on the accesses screen; the service lists `analistas` analysts. With
  // `comLog`, the advanced access is on (its chip shows on "Suporte").
  void iniciar(int analistas, bool comLog = false, const QByteArray& conexao = {}) {
    const QByteArray dados = conexao.isEmpty() ? dadosConexao(3) : conexao;
    guardarDadosDeConexao(dados);
    const std::string lista = listaDeSuporte(analistas);
    servico.respondWith([this, claro = dados.toStdString(), lista](const fake::RecordedRequest& q) -> std::optional<fake::ScriptedAnswer> {
      // Held (on the service's own thread, within a bound) while the test keeps the program waiting.
      if (segurar) {
        ++segurados;
        solta.tryAcquire(1, 60000);
      }
      if (q.path == "/api/Publico/ListaAcessoRemoto") {
        fake::ScriptedAnswer a;
        a.body = lista;
        return a;
      }
      return teste_x::confirmarConexao(q, claro);
    });
    // The Remote Desktop client a card starts: it leaves a mark.
    QFile cliente(pasta.path() + QStringLiteral("/cliente-rdp"));
    ASSERT_TRUE(cliente.open(QIODevice::WriteOnly));
    cliente.write(QStringLiteral("#!/bin/sh\ntouch '%1/iniciado'\n").arg(pasta.path()).toUtf8());
    cliente.close();
    cliente.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env;
    env.insert(QStringLiteral("DISPLAY"), x.nome());
    env.insert(QStringLiteral("CLOUDNORVALE_NTP_PORT"), QString::number(sntp.porta()));
    env.insert(QStringLiteral("CLOUDNORVALE_RDP_CLIENT"), cliente.fileName());
    for (const QString& k : extras.keys()) env.insert(k, extras.value(k));
    ASSERT_TRUE(app.iniciar(servico.baseUrl(), env, {.acessivel = true, .comLog = comLog}));
    ASSERT_TRUE(esperar([&] { return x.janela(kJanela).has_value(); }, 60000)) << "no main window";
    // Wholly on the screen, its caption in reach.
    EXPECT_TRUE(QRect(QPoint(0, 0), teste_x::telaDeTeste()).contains(QRect(*x.janela(kJanela), kJanela))) << "the window leaves the screen";
    // The accesses screen may open with nothing focused: Tab until something takes the focus.
    QElapsedTimer t;
    t.start();
    while (!foco.focado() && t.elapsed() < 60000) {
      tecla(XK_Tab);
      esperar([&] { return foco.focado().has_value(); }, 2000);
    }
    ASSERT_TRUE(foco.focado().has_value()) << "no focus event from the program";
    // The accesses are read after the window shows: screens opened before would get their
    // fields late.
    ASSERT_TRUE(tela.esperarNome(QStringLiteral("Aplicativo 1"), 60000)) << "the accesses never showed";
  }

  // One key on the X server's keyboard, with `modificador` held when given; returns once the
  // program has handled it (its window answers a ping sent after the key). A key sent ahead of a
  // slow program would move the focus on past the stop a walk has just found, and a focus event
  // the screen makes itself would pass for the key's.
  void tecla(KeySym simbolo, KeySym modificador = 0) {
    teste_x::teclar(_d, simbolo, modificador);
    if (const xcb_window_t janela = sonda.janelaDe(static_cast<pid_t>(app.pid())))
      sonda.pingar(janela, std::chrono::seconds(10));
  }
  // Tab until the focused object is one `aceita` takes, each Tab's move awaited.
  bool tabAte(const LeitorDeFoco::Aceita& aceita) {
    return foco.ate(aceita, [&] { tecla(XK_Tab); });
  }
  static LeitorDeFoco::Aceita chamado(const QString& nome, const QString& papel = {}) {
    return LeitorDeFoco::chamado(nome, papel);
  }

  // A key, and the focused object it leads to (none: not checked).
  struct Passo {
    KeySym tecla;
    KeySym modificador;
    QString nome;
    QString papel;
  };
  void andar(const std::vector<Passo>& passos) {
    for (const Passo& p : passos) {
      tecla(p.tecla, p.modificador);
      if (p.nome.isEmpty()) continue;
      EXPECT_TRUE(foco.esperarFoco(chamado(p.nome, p.papel), 10000))
          << "after " << (p.modificador != 0 ? "Alt+" : "") << XKeysymToString(p.tecla) << ": " << foco.descrever();
    }
  }

  // The diagnostics form, through the sidebar and the notice's "Eu concordo".
  void abrirFormularioDeDiagnostico() {
    ASSERT_TRUE(tabAte(chamado(QStringLiteral("Diagnóstico")))) << "focus: " << foco.descrever();
    tecla(XK_space);
    ASSERT_TRUE(tabAte(chamado(QStringLiteral("Eu concordo")))) << "focus: " << foco.descrever();
    tecla(XK_space);
  }

  // On the support screen, the analyst drop-down reached by Tab and used by keys.
  void escolherAnalista(int analistas) {
    ASSERT_TRUE(tabAte(chamado(QStringLiteral("Suporte")))) << "Tab never reached \"Suporte\"; focus: " << foco.descrever();
    tecla(XK_space);
    // The drop-down takes the focus once its list is read, which a long list on a slow build may
    // make take longer than one round of Tabs: rounds go on for a bounded time.
    ASSERT_TRUE(teste_x::esperar([&] { return tabAte(chamado(kDicaAnalista, QStringLiteral("combo box"))); }, 120000))
        << "Tab never reached the analyst drop-down; focus: " << foco.descrever();
    const QString ultimo = QStringLiteral("Analista %1").arg(analistas - 1);
    const QString campo = QStringLiteral("combo box");
    const QString linha = QStringLiteral("list item");
    andar({
        // Closed: Down picks the first analyst, the focus stays on the drop-down.
        {XK_Down, 0, QStringLiteral("Analista 0"), campo},
        // Opened: the list's current row has the focus; End goes to the last one, Return picks it.
        {XK_Down, XK_Alt_L, QStringLiteral("Analista 0"), linha},
        {XK_End, 0, ultimo, linha},
        {XK_Return, 0, ultimo, campo},
        // Escape closes and gives the focus back too; the pick stays.
        {XK_F4, 0, ultimo, linha},
        {XK_Escape, 0, ultimo, campo},
        // The next Tab goes on to "Baixar", not back to the sidebar.
        {XK_Tab, 0, QStringLiteral("Baixar"), {}},
    });
  }

  // With the advanced access on, its chip on "Suporte" pressed by keys: its dialog opens.
  void abrirAcessoAvancado() {
    ASSERT_NO_FATAL_FAILURE(iniciar(2, true));
    ASSERT_TRUE(tabAte(chamado(QStringLiteral("Suporte")))) << "focus: " << foco.descrever();
    tecla(XK_space);
    // The screen gives the focus to the analysts once they come: only then is it the user's.
    ASSERT_TRUE(foco.esperarFoco(chamado(kDicaAnalista, QStringLiteral("combo box")), 30000)) << "focus: " << foco.descrever();
    ASSERT_TRUE(tabAte(chamado(kChipAcessoAvancado, QStringLiteral("push button")))) << "focus: " << foco.descrever();
    tecla(XK_space);
  }

  // Lets the service's held answers go.
  void soltar() {
    segurar = false;
    solta.release(100);
  }
  // Whether a control named `nome` shows, read at once.
  bool naTela(const QString& nome) {
    return tela.procurar([&](const ProgramaAtspi::Visto& v) { return v.nome == nome; }).has_value();
  }

  // More of the program's environment, for the next iniciar().
  QProcessEnvironment extras;
  std::atomic<bool> segurar = false;
  std::atomic<int> segurados = 0;
  QSemaphore solta;
  fake::FakeWebService servico;
  FakeSntpServer sntp;
  QTemporaryDir pasta;
};

TEST_F(TecladoReal, AnalistaDeUmaListaDeDoisPeloTeclado) {
  ASSERT_NO_FATAL_FAILURE(iniciar(2));
  escolherAnalista(2);
  // Closed, the list leaves no entry on screen for a screen reader ("Analista 1" is the field).
  EXPECT_TRUE(tela.todos([](const ProgramaAtspi::Visto& v) { return v.nome == QLatin1String("Analista 0"); }).isEmpty());
}

TEST_F(TecladoReal, AnalistaDeUmaListaDe120MilPeloTeclado) {
  ASSERT_NO_FATAL_FAILURE(iniciar(120000));
  escolherAnalista(120000);
}

TEST_F(TecladoReal, DuracaoDoDiagnosticoPeloTeclado) {
  ASSERT_NO_FATAL_FAILURE(iniciar(2));
  ASSERT_NO_FATAL_FAILURE(abrirFormularioDeDiagnostico());
  ASSERT_TRUE(tabAte(chamado(QStringLiteral("1 Hora"), QStringLiteral("combo box"))))
      << "Tab never reached \"Duração\"; focus: " << foco.descrever();
  const QString campo = QStringLiteral("combo box");
  const QString linha = QStringLiteral("list item");
  andar({
      // Closed, Down takes the next duration and does not open the list.
      {XK_Down, 0, QStringLiteral("2 Horas"), campo},
      {XK_Down, XK_Alt_L, QStringLiteral("2 Horas"), linha},
      {XK_End, 0, QStringLiteral("10 Horas"), linha},
      {XK_Up, 0, {}, {}},
      {XK_Return, 0, QStringLiteral("9 Horas"), campo},
      {XK_space, 0, QStringLiteral("9 Horas"), linha},
      {XK_Home, 0, {}, {}},
      {XK_Escape, 0, QStringLiteral("9 Horas"), campo},
  });
}

TEST_F(TecladoReal, CartaoDeAplicativoIniciaPeloTecladoEOfereceAcao) {
  ASSERT_NO_FATAL_FAILURE(iniciar(2));
  ASSERT_TRUE(tabAte(chamado(QStringLiteral("Aplicativo 1"))))
      << "Tab never reached the card; focus: " << foco.descrever();
  EXPECT_EQ(foco.focado()->papel.toStdString(), "push button");
  EXPECT_TRUE(foco.acoes().contains(QStringLiteral("Press"), Qt::CaseInsensitive)) << foco.acoes().join(',').toStdString();
  tecla(XK_Return);
  const QString marca = pasta.path() + QStringLiteral("/iniciado");
  EXPECT_TRUE(esperar([&] { return QFile::exists(marca); }, 15000)) << "Return on the card started nothing";
  // The press action starts it too, once the card's second of spinner is over.
  QFile::remove(marca);
  ASSERT_TRUE(esperar([&] { return foco.focado() && foco.focado()->nome == QLatin1String("Aplicativo 1"); }, 3000));
  const int press = static_cast<int>(foco.acoes().indexOf(QRegularExpression(QStringLiteral("^[Pp]ress$"))));
  ASSERT_GE(press, 0);
  EXPECT_TRUE(esperar([&] {
    foco.fazer(press);
    return esperar([&] { return QFile::exists(marca); }, 1500);
  }, 8000)) << "the press action started nothing";
}

// A diagnostics run closed by "Fechar": the in-progress dialog opens on keeping the app open, not
// on sending (which ends the run for good), and Escape keeps it open as well: the dialog goes, and
// the run makes no report.
TEST_F(TecladoReal, DiagnosticoEmAndamentoAbreEmManterEEscapeMantem) {
  ASSERT_NO_FATAL_FAILURE(iniciar(2));
  ASSERT_NO_FATAL_FAILURE(abrirFormularioDeDiagnostico());
  // The company and the user come from the access; the contacts are typed.
  ASSERT_TRUE(tabAte(chamado(QStringLiteral("Telefone de contato")))) << "focus: " << foco.descrever();
  teste_x::escrever(_d, QStringLiteral("11955550000"));
  ASSERT_TRUE(tabAte(chamado(QStringLiteral("Email de contato")))) << "focus: " << foco.descrever();
  teste_x::escrever(_d, QStringLiteral("ana@acme.invalid"));
  const auto sucesso = [](const ProgramaAtspi::Visto& v) { return v.nome == QLatin1String("Sucesso"); };
  ASSERT_TRUE(esperar([&] { return tela.todos(sucesso).size() == 3; }, 60000)) << "the three address tests did not pass";
  ASSERT_TRUE(tabAte(chamado(QStringLiteral("Iniciar")))) << "focus: " << foco.descrever();
  tecla(XK_Return);
  ASSERT_TRUE(tela.esperarNome(QStringLiteral("Clique aqui para finalizar agora"), 90000)) << "the run did not start";

  ASSERT_TRUE(tabAte(chamado(QStringLiteral("Fechar")))) << "focus: " << foco.descrever();
  tecla(XK_Return);
  const QString emAndamento = QStringLiteral("Existe um processo de diagnóstico em andamento");
  ASSERT_TRUE(tela.esperarNome(emAndamento, 20000)) << "no in-progress dialog";
  EXPECT_TRUE(foco.esperarFoco(chamado(QStringLiteral("Manter aplicativo aberto"), QStringLiteral("push button")), 10000))
      << "focus: " << foco.descrever();
  tecla(XK_Escape);
  EXPECT_TRUE(esperar([&] { return !naTela(emAndamento); }, 15000)) << "Escape left the dialog open";
  EXPECT_FALSE(QFile::exists(app.home() + QStringLiteral("/cache/cloudnorvale/Norvale/diagnostics.norvale")))
      << "the run was ended and reported";
  EXPECT_TRUE(app.rodando());
}

// The "Acesso avançado ativo" dialog of the support screen: a dialog to a screen reader, the page
// behind it out of reach; Escape closes it as a press outside does, the log still on, and the
// focus is back on the chip.
TEST_F(TecladoReal, AcessoAvancadoAtivoFechaPorEscape) {
  ASSERT_NO_FATAL_FAILURE(abrirAcessoAvancado());
  const QString chip = kChipAcessoAvancado;
  const QString texto = QStringLiteral("Você pode desativar o acesso avançado agora ou baixar o arquivo de log gerado para análise.");
  ASSERT_TRUE(tela.esperarNome(texto, 10000)) << "the dialog did not open; focus: " << foco.descrever();
  EXPECT_TRUE(foco.esperarFoco(chamado(QStringLiteral("Desativar acesso avançado")), 5000)) << "focus: " << foco.descrever();
  const auto dialogo = tela.esperarNome(chip, 2000);
  ASSERT_TRUE(dialogo.has_value());
  EXPECT_EQ(tela.papel(dialogo->no).toStdString(), "dialog");
  EXPECT_FALSE(naTela(QStringLiteral("Clique aqui para iniciar o suporte pelo email"))) << "the page behind is readable";

  tecla(XK_Escape);
  EXPECT_TRUE(esperar([&] { return !naTela(texto); }, 10000)) << "Escape left the dialog open";
  EXPECT_TRUE(foco.esperarFoco(chamado(chip, QStringLiteral("push button")), 10000)) << "focus: " << foco.descrever();
  EXPECT_TRUE(naTela(QStringLiteral("Clique aqui para iniciar o suporte pelo email")));
}

// "Baixar log" of that dialog opens "Salvar como" (a window of its own); Escape closes it and the
// focus is back on "Baixar log", with no window manager to hand the program its window's focus
// back, and Tab goes on from there.
TEST_F(TecladoReal, SalvarComoFechadoPorEscapeDevolveOFocoAoBaixarLog) {
  ASSERT_NO_FATAL_FAILURE(abrirAcessoAvancado());
  ASSERT_TRUE(foco.esperarFoco(chamado(QStringLiteral("Desativar acesso avançado")), 10000)) << "focus: " << foco.descrever();
  const QString baixar = QStringLiteral("Baixar log");
  ASSERT_TRUE(tabAte(chamado(baixar, QStringLiteral("push button")))) << "focus: " << foco.descrever();
  tecla(XK_space);
  const QString salvar = QStringLiteral("Salvar como");
  ASSERT_TRUE(tela.esperarNome(salvar, 20000)) << "no save dialog; focus: " << foco.descrever();
  // The dialog's file name takes the focus: the keys are the dialog's.
  ASSERT_TRUE(esperar([&] { return !foco.focado() || foco.focado()->nome != baixar; }, 10000));
  tecla(XK_Escape);
  EXPECT_TRUE(esperar([&] { return !naTela(salvar); }, 10000)) << "Escape left the save dialog open";
  EXPECT_TRUE(foco.esperarFoco(chamado(baixar, QStringLiteral("push button")), 10000)) << "focus: " << foco.descrever();
  tecla(XK_Tab);
  EXPECT_TRUE(foco.esperarFoco([&](const LeitorDeFoco::Objeto& o) { return !o.nome.isEmpty() && o.nome != baixar; }, 10000))
      << "Tab moved nothing; focus: " << foco.descrever();
}

// "ATUALIZAR ACESSOS" while the service is slow: the focus waits on the update's progress text,
// named, and stays there on Tab; when the update ends, "Acessos atualizados" takes it and gives it
// back to the button that started it.
TEST_F(TecladoReal, AtualizacaoDeAcessosEsperaComOFocoNoProgresso) {
  ASSERT_NO_FATAL_FAILURE(iniciar(2));
  const QString botao = QStringLiteral("ATUALIZAR ACESSOS");
  ASSERT_TRUE(tabAte(chamado(botao))) << "focus: " << foco.descrever();
  segurar = true;
  tecla(XK_space);
  ASSERT_TRUE(esperar([&] { return segurados > 0; }, 30000)) << "the update asked the service nothing";
  const QString progresso = QStringLiteral("Atualização de acessos");
  // The text itself, not the dialog around it (nothing in a dialog reads as the wait).
  EXPECT_TRUE(foco.esperarFoco(chamado(progresso, QStringLiteral("label")), 10000)) << "focus: " << foco.descrever();
  tecla(XK_Tab);
  EXPECT_TRUE(foco.esperarFoco(chamado(progresso, QStringLiteral("label")), 2000)) << "focus: " << foco.descrever();
  soltar();
  EXPECT_TRUE(foco.esperarFoco(chamado(QStringLiteral("Confirmar")), 60000)) << "focus: " << foco.descrever();
  tecla(XK_Return);
  EXPECT_TRUE(foco.esperarFoco(chamado(botao), 10000)) << "focus: " << foco.descrever();
}

// Down and Up on the closed accesses drop-down, after "ATUALIZAR ACESSOS" gave the screen an
// equal list of its own: each key picks the next access and the program lives on. Freed memory is
// filled by glibc, so that a pick read from the list the notification replaced would show.
TEST_F(TecladoReal, TrocaDeAcessoPorSetasAposAtualizar) {
  QJsonObject conexao = QJsonDocument::fromJson(dadosConexao(2)).object();
  QJsonArray acessos = conexao.value(QStringLiteral("Acessos")).toArray();
  QJsonObject outro = acessos.at(0).toObject();
  outro[QStringLiteral("Id")] = QStringLiteral("2");
  outro[QStringLiteral("Selecionado")] = false;
  outro[QStringLiteral("NomeUsuario")] = QStringLiteral("outro");
  outro[QStringLiteral("Fantasia")] = QStringLiteral("Outro Cliente");
  acessos.append(outro);
  conexao[QStringLiteral("Acessos")] = acessos;
  // Of two accesses, the one marked is chosen only while the data's time stamp is within two
  // minutes of now.
  conexao[QStringLiteral("Validade")] = QDateTime::currentDateTime().addSecs(90).toString(Qt::ISODate);
  extras.insert(QStringLiteral("MALLOC_PERTURB_"), QStringLiteral("165"));
  ASSERT_NO_FATAL_FAILURE(iniciar(2, false, QJsonDocument(conexao).toJson(QJsonDocument::Compact)));

  const QString botao = QStringLiteral("ATUALIZAR ACESSOS");
  ASSERT_TRUE(tabAte(chamado(botao))) << "focus: " << foco.descrever();
  tecla(XK_space);
  ASSERT_TRUE(foco.esperarFoco(chamado(QStringLiteral("Confirmar")), 60000)) << "focus: " << foco.descrever();
  tecla(XK_Escape);
  ASSERT_TRUE(foco.esperarFoco(chamado(botao), 10000)) << "focus: " << foco.descrever();

  const QString primeiro = QStringLiteral("usuario - Cliente");
  const QString segundo = QStringLiteral("outro - Outro Cliente");
  const QString campo = QStringLiteral("combo box");
  ASSERT_TRUE(tabAte(chamado(primeiro, campo))) << "focus: " << foco.descrever();
  andar({
      {XK_Down, 0, segundo, campo},
      {XK_Up, 0, primeiro, campo},
      {XK_Down, 0, segundo, campo},
  });
  // The data box follows the pick.
  EXPECT_TRUE(tela.esperarNome(QStringLiteral("Outro Cliente"), 10000));
  EXPECT_TRUE(app.rodando()) << "the program ended on the keys";
}

}  // namespace
