// Document-number helpers, input filters and the form controls (offscreen).
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "routes/format_input_route.h"
#include "ui_helpers.h"
#include "widget/form/botao_padrao_widget.h"
#include "widget/form/campo_texto_widget.h"
#include "widget/form/dropdown_pesquisa_widget.h"
#include "widget/form/filtro_entrada.h"
#include "widget/form/form.h"
#include "widget/rolagem.h"
#include "widget/tema.h"

using namespace teste_ui;

namespace {

TEST(FormatInputRoute, CharactersOnlyEFormatCnpjCpf) {
  struct Caso {
    QString entrada;
    QString soCaracteres;
    QString formatado;
  };
  const std::vector<Caso> casos = {
      {"", "", ""},
      {"ABCDEFGHIJ", "ABCDEFGHIJ", "ABCDEFGHIJ"},                     // 10: unchanged
      {"ABCDEFGHIJK", "ABCDEFGHIJK", "ABC.DEF.GHI-JK"},               // 11: CPF mask
      {"12345678909", "12345678909", "123.456.789-09"},
      {"ABCDEFGHIJKLMN", "ABCDEFGHIJKLMN", "AB.CDE.FGH/IJKL-MN"},     // 14: CNPJ mask
      {"12345678000195", "12345678000195", "12.345.678/0001-95"},
      {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP", "AB.CDE.FGH/IJKL-MNOP"},  // 16: mask + 2
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ12", "ABCDEFGHIJKLMNOPQRSTUVWXYZ12",
       "AB.CDE.FGH/IJKL-MNOP.QRS.TUV/WXYZ-12"},                         // 28: two masks
      {"ABC.DEF.GHI-JK", "ABCDEFGHIJK", "ABC.DEF.GHI-JK"},             // already masked
      {"AB.CDE.FGH/IJKL-MN", "ABCDEFGHIJKLMN", "AB.CDE.FGH/IJKL-MN"},
      {" 12.345.678/0001-95 ", "12345678000195", "12.345.678/0001-95"},  // pasted with blanks
      {"áçÁÇ1ã2", "12", "12"},                                         // ASCII only
      {"١٢٣", "", ""},                                                  // non-ASCII digits go
      {"a1b2c3d4e5f", "a1b2c3d4e5f", "a1b.2c3.d4e-5f"},
  };
  FormatInputRoute f;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada.toStdString());
    EXPECT_EQ(FormatInputRoute::charactersOnly(c.entrada), c.soCaracteres);
    EXPECT_EQ(f.formatCnpjCpf(c.entrada), c.formatado);
  }
}

TEST(FiltrosEntrada, ReescrevemOTextoEmVezDeRecusar) {
  const auto filtros = QList<FiltroEntrada>{FiltrosEntrada::letrasEDigitos(), FiltrosEntrada::limitarTamanho(14)};
  struct Caso {
    ValorTexto antes;
    ValorTexto depois;
    QString texto;
    int cursor;
  };
  const std::vector<Caso> casos = {
      // A pasted masked CNPJ is stripped, not refused.
      {{"", 0}, {"12.345.678/0001-95", 18}, "12345678000195", 14},
      // An over-long paste is cut at 14 filtered characters.
      {{"", 0}, {"1234567890123456789", 19}, "12345678901234", 14},
      // A full field refuses one more character, unless the edit replaced a selection.
      {{"12345678901234", 14}, {"123456789012345", 15}, "12345678901234", 14},
      {{"12345678901234", 14, false}, {"9876543210987654", 16}, "98765432109876", 14},
      // A masked text that is longer than the limit is re-counted on its characters.
      {{"12.345.678/0001-9", 17}, {"12.345.678/0001-95", 18}, "12345678000195", 14},
      // The cursor follows the characters kept before it.
      {{"ab", 2}, {"a-b", 2}, "ab", 1},
      {{"", 0}, {"ç", 1}, "", 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.depois.texto.toStdString());
    const ValorTexto r = FiltrosEntrada::aplicar(filtros, c.antes, c.depois);
    EXPECT_EQ(r.texto, c.texto);
    EXPECT_EQ(r.cursor, c.cursor);
  }
}

// The document field of the new-access wizard: filtered to letters and digits, 14 at most,
// and re-masked by its onChanged through the controller.
struct CampoDocumento {
  TextController controller;
  QStringList mudancas;
  std::unique_ptr<CampoTextoWidget> campo;
  CampoDocumento() {
    CampoTextoWidget::Config c;
    c.controller = &controller;
    c.titulo = QStringLiteral("Documento");
    c.hint = QStringLiteral("Documento");
    c.maxLength = 14;
    c.inputFormatters = {FiltrosEntrada::letrasEDigitos()};
    c.validator = [](const QString& t) -> std::optional<QString> {
      if (t.isEmpty()) return QStringLiteral("Documento é obrigatório.");
      const auto n = FormatInputRoute::charactersOnly(t).size();
      if (n == 11 || n == 14) return std::nullopt;
      return QStringLiteral("Documento é invalido.");
    };
    c.onChanged = [this](const QString& t) {
      mudancas << t;
      const QString novo = FormatInputRoute().formatCnpjCpf(t);
      if (novo != controller.text()) controller.setText(novo);
    };
    campo = std::make_unique<CampoTextoWidget>(std::move(c));
    campo->show();
  }
};

TEST(CampoTexto, DigitarEColarPassamPelosFiltrosEOLimite) {
  CampoDocumento d;
  QLineEdit* edit = d.campo->lineEdit();
  edit->setFocus();
  QTest::keyClicks(edit, "1234567800019");
  EXPECT_EQ(d.controller.text(), "1234567800019");
  QTest::keyClicks(edit, "5");
  EXPECT_EQ(d.controller.text(), "12.345.678/0001-95");
  EXPECT_EQ(edit->text(), "12.345.678/0001-95");
  // A 15th character is refused, the mask stays.
  QTest::keyClicks(edit, "7");
  EXPECT_EQ(d.controller.text(), "12.345.678/0001-95");
  EXPECT_EQ(d.mudancas.last(), "12345678000195");

  // Pasting a masked CPF with separators rewrites it.
  edit->selectAll();
  QApplication::clipboard()->setText(QStringLiteral("123.456.789-09"));
  edit->paste();
  EXPECT_EQ(d.controller.text(), "123.456.789-09");
  // Pasting far too much is cut at 14 characters, then masked.
  edit->selectAll();
  QApplication::clipboard()->setText(QStringLiteral("11.222.333/4444-55 and more"));
  edit->paste();
  EXPECT_EQ(d.controller.text(), "11.222.333/4444-55");

  // A programmatic set is not filtered or cut, and does not call onChanged.
  const auto antes = d.mudancas.size();
  d.controller.setText(QStringLiteral("texto programático bem mais longo"));
  EXPECT_EQ(edit->text(), "texto programático bem mais longo");
  EXPECT_EQ(d.mudancas.size(), antes);
}

TEST(CampoTexto, ErroSoDepoisDaPrimeiraEdicaoEDepoisSegueCadaMudanca) {
  CampoDocumento d;
  QLineEdit* edit = d.campo->lineEdit();
  EXPECT_FALSE(d.campo->rotuloErro()->isVisible());
  EXPECT_TRUE(d.campo->asterisco()->isVisible());
  // A programmatic change before any edit shows nothing.
  d.controller.setText("1");
  EXPECT_FALSE(d.campo->rotuloErro()->isVisible());

  edit->setFocus();
  QTest::keyClicks(edit, "2");
  EXPECT_TRUE(d.campo->rotuloErro()->isVisible());
  EXPECT_EQ(d.campo->rotuloErro()->text(), "Documento é invalido.");
  QTest::keyClicks(edit, "345678909");
  EXPECT_FALSE(d.campo->rotuloErro()->isVisible());
  EXPECT_FALSE(d.campo->erro());
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Backspace);
  EXPECT_EQ(d.campo->rotuloErro()->text(), "Documento é obrigatório.");

  // The counter counts what the controller holds.
  EXPECT_EQ(d.campo->contador()->text(), "0/14");
}

TEST(CampoTexto, AsteriscoDesabilitadoEContador) {
  TextController texto(QStringLiteral("Empresa"));
  CampoTextoWidget::Config c;
  c.controller = &texto;
  c.titulo = QStringLiteral("Nome");
  c.enabled = false;
  c.counterText = QString();
  c.maxLength = 10;
  CampoTextoWidget campo(std::move(c));
  campo.show();
  EXPECT_FALSE(campo.asterisco()->isVisible());
  EXPECT_FALSE(campo.contador()->isVisible());
  EXPECT_FALSE(campo.lineEdit()->isEnabled());
  // Typing into a disabled field changes nothing.
  QTest::keyClicks(campo.lineEdit(), "xyz");
  EXPECT_EQ(texto.text(), "Empresa");

  // The grey fill and the primary text colour, as drawn.
  const QImage img = campo.fundo()->grab().toImage();
  EXPECT_EQ(img.pixelColor(img.width() - 3, img.height() / 2).rgb(), QColor::fromRgba(0xFFD9D9D9).rgb());
  bool temPrimaria = false;
  for (int x = 0; x < img.width() && !temPrimaria; ++x) {
    for (int y = 0; y < img.height() && !temPrimaria; ++y) temPrimaria = img.pixelColor(x, y).rgb() == Tema::primaria().rgb();
  }
  EXPECT_TRUE(temPrimaria);

  CampoTextoWidget::Config e;
  e.titulo = QStringLiteral("Senha");
  e.obscureText = true;
  e.validator = [](const QString&) { return std::nullopt; };
  e.counterText = QStringLiteral("opcional");
  CampoTextoWidget senha(std::move(e));
  senha.show();
  EXPECT_TRUE(senha.asterisco()->isVisible());
  EXPECT_EQ(senha.lineEdit()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(senha.contador()->text(), "opcional");
  const QImage img2 = senha.fundo()->grab().toImage();
  EXPECT_EQ(img2.pixelColor(img2.width() - 3, img2.height() / 2).rgb(), QColor::fromRgba(0xFFEFF3F7).rgb());
}

TEST(CampoTexto, FormValidaTodosERedefine) {
  Form form;
  auto* v = new QVBoxLayout(&form);
  CampoTextoWidget::Config a;
  a.titulo = "A";
  a.validator = [](const QString& t) -> std::optional<QString> {
    return t.isEmpty() ? std::optional<QString>(QStringLiteral("A é obrigatório.")) : std::nullopt;
  };
  auto* campoA = new CampoTextoWidget(a);
  CampoTextoWidget::Config b = a;
  b.controller = new TextController(QStringLiteral("inicial"), &form);
  auto* campoB = new CampoTextoWidget(b);
  v->addWidget(campoA);
  v->addWidget(campoB);
  form.show();

  EXPECT_FALSE(form.validate());
  EXPECT_TRUE(campoA->rotuloErro()->isVisible());
  EXPECT_FALSE(campoB->rotuloErro()->isVisible());

  b.controller->setText(QString());
  form.reset();
  EXPECT_EQ(b.controller->text(), "inicial");
  EXPECT_FALSE(campoA->rotuloErro()->isVisible());
}

// A screen reader announces a field in error with its error as description, as it is drawn under
// the field, not with the field's hint; once mended the error is gone from it.
TEST(CampoTexto, ErroEADescricaoAcessivelDoCampo) {
  const QString erro = QStringLiteral("Telefone de contato é obrigatório.");
  Form form;
  auto* v = new QVBoxLayout(&form);
  CampoTextoWidget::Config c;
  c.titulo = QStringLiteral("Telefone de contato");
  c.hint = QStringLiteral("+55 (00) 00000-0000");
  c.validator = [erro](const QString& t) -> std::optional<QString> {
    return t.isEmpty() ? std::optional<QString>(erro) : std::nullopt;
  };
  auto* campo = new CampoTextoWidget(c);
  v->addWidget(campo);
  form.show();
  auto descricao = [&] {
    return QAccessible::queryAccessibleInterface(campo->lineEdit())->text(QAccessible::Description);
  };
  EXPECT_NE(descricao().toStdString(), erro.toStdString());
  struct Passo {
    const char* quando;
    std::function<void()> agir;
    bool emErro;
  };
  const Passo passos[] = {
      {"validated empty", [&] { EXPECT_FALSE(form.validate()); }, true},
      {"typed into", [&] { QTest::keyClicks(campo->lineEdit(), "11"); }, false},
      {"emptied again", [&] { QTest::keyClick(campo->lineEdit(), Qt::Key_Backspace); QTest::keyClick(campo->lineEdit(), Qt::Key_Backspace); }, true},
      {"reset", [&] { form.reset(); }, false},
  };
  for (const Passo& p : passos) {
    SCOPED_TRACE(p.quando);
    p.agir();
    if (p.emErro) {
      EXPECT_EQ(descricao().toStdString(), erro.toStdString());
    } else {
      EXPECT_FALSE(descricao().contains(erro)) << descricao().toStdString();
    }
  }
}

// A read-only field (the review of a form) is read-only to a screen reader and not editable; an
// ordinary one editable and not read-only; a disabled one neither editable nor focusable.
TEST(CampoTexto, SomenteLeituraNaoEEditavelParaOLeitorDeTela) {
  struct Caso {
    const char* campo;
    bool readOnly;
    bool enabled;
    bool editavel;
  };
  for (const Caso& c : {Caso{"ordinary", false, true, true}, Caso{"read-only", true, true, false},
                        Caso{"disabled", false, false, false}}) {
    SCOPED_TRACE(c.campo);
    TextController texto(QStringLiteral("12.345.678/0001-95"));
    CampoTextoWidget::Config config;
    config.controller = &texto;
    config.titulo = QStringLiteral("Documento");
    config.readOnly = c.readOnly;
    config.enabled = c.enabled;
    CampoTextoWidget campo(std::move(config));
    campo.show();
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(campo.lineEdit());
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->state().editable, c.editavel);
    EXPECT_EQ(i->state().readOnly, c.readOnly);
    // What it holds is still read out.
    EXPECT_EQ(i->text(QAccessible::Value).toStdString(), "12.345.678/0001-95");
    EXPECT_EQ(i->text(QAccessible::Name).toStdString(), "Documento");
    EXPECT_EQ(i->role(), QAccessible::EditableText);
    ASSERT_NE(i->textInterface(), nullptr);
    EXPECT_EQ(i->textInterface()->characterCount(), 18);
  }
}

struct Analista {
  QString usuario;
  bool operator==(const Analista&) const = default;
};

TEST(Dropdown, AbrirTiraOFocoEscolherChamaOnChangedEValidacaoNoForm) {
  Form form;
  auto* v = new QVBoxLayout(&form);
  auto* campo = new CampoTextoWidget(CampoTextoWidget::Config{});
  v->addWidget(campo);
  QList<Analista> analistas;
  for (int i = 0; i < 30; ++i) analistas << Analista{QStringLiteral("analista %1").arg(i)};
  std::optional<Analista> escolhido;
  int chamadas = 0;
  auto* drop = DropdownPesquisa<Analista>::criar(
      std::nullopt, QStringLiteral("Clique para selecionar o analista"), std::nullopt, analistas,
      [](const Analista& a) { return a.usuario; },
      [&](std::optional<Analista> a) {
        escolhido = a;
        ++chamadas;
      },
      [](const std::optional<Analista>& a) -> std::optional<QString> {
        if (!a) return QStringLiteral("O suporte é obrigatório.");
        return std::nullopt;
      });
  v->addWidget(drop);
  form.resize(400, 300);
  form.show();
  QApplication::setActiveWindow(&form);
  EXPECT_EQ(drop->rotulo(), nullptr);
  EXPECT_EQ(drop->textoAtual()->text(), "Clique para selecionar o analista");

  // The error shows on validate, with the red underline.
  EXPECT_FALSE(form.validate());
  EXPECT_EQ(drop->rotuloErro()->text(), "O suporte é obrigatório.");
  EXPECT_TRUE(drop->rotuloErro()->isVisible());
  auto sublinhado = [&] {
    const QImage img = drop->campo()->grab().toImage();
    return img.pixelColor(img.width() / 2, img.height() - 1).rgb();
  };
  EXPECT_EQ(sublinhado(), QColor::fromRgba(0xFFCF6969).rgb());
  // A screen reader announces the control with its error.
  auto descricao = [&] {
    return QAccessible::queryAccessibleInterface(drop->campo())->text(QAccessible::Description).toStdString();
  };
  EXPECT_EQ(descricao(), "O suporte é obrigatório.");

  campo->lineEdit()->setFocus();
  ASSERT_TRUE(esperarAte([&] { return campo->lineEdit()->hasFocus(); }));
  drop->abrir();
  EXPECT_FALSE(campo->lineEdit()->hasFocus());
  ASSERT_TRUE(drop->popup()->isVisible());
  EXPECT_LE(drop->popup()->height(), 350);
  EXPECT_EQ(drop->lista()->model()->rowCount(), 30);

  const QModelIndex item = drop->lista()->model()->index(2, 0);
  QTest::mouseClick(drop->lista()->viewport(), Qt::LeftButton, {}, drop->lista()->visualRect(item).center());
  EXPECT_EQ(chamadas, 1);
  ASSERT_TRUE(escolhido);
  EXPECT_EQ(escolhido->usuario, "analista 2");
  EXPECT_FALSE(drop->popup()->isVisible());
  EXPECT_EQ(drop->textoAtual()->text(), "analista 2");
  EXPECT_FALSE(drop->rotuloErro()->isVisible());
  EXPECT_EQ(sublinhado(), QColor::fromRgba(0xFFEFF3F7).rgb());
  EXPECT_NE(descricao(), "O suporte é obrigatório.");
  EXPECT_TRUE(form.validate());

  form.reset();
  EXPECT_EQ(drop->selecionado(), -1);
}

TEST(Dropdown, ItemSelecionadoDeInicioEEntradasMarcadas) {
  const QList<Analista> lista{{"ana"}, {"bruno"}};
  auto* drop = DropdownPesquisa<Analista>::criar(QStringLiteral("Analista"), QStringLiteral("dica"), Analista{"bruno"},
                                                 lista, [](const Analista& a) { return a.usuario; }, {}, {});
  std::unique_ptr<QWidget> dono(drop);
  drop->show();
  EXPECT_EQ(drop->rotulo()->text(), "Analista");
  EXPECT_EQ(drop->textoAtual()->text(), "bruno");
  EXPECT_TRUE(drop->validar());  // no validator: always valid
  drop->abrir();
  QList<bool> marcados;
  QStringList textos;
  for (int i = 0; i < drop->lista()->model()->rowCount(); ++i) {
    const QModelIndex e = drop->lista()->model()->index(i, 0);
    marcados << e.data(ModeloEntradas::kSelecionadoRole).toBool();
    textos << e.data().toString();
  }
  EXPECT_EQ(marcados, (QList<bool>{false, true}));
  EXPECT_EQ(textos, (QStringList{"ana", "bruno"}));
  drop->popup()->hide();
}

TEST(BotaoPadrao, CorPadraoEDesabilitadoSemAcao) {
  int toques = 0;
  BotaoPadraoWidget botao(std::nullopt, [&] { ++toques; }, QStringLiteral("Confirmar"));
  botao.show();
  EXPECT_EQ(botao.cor(), Tema::secundaria());
  QTest::mouseClick(&botao, Qt::LeftButton);
  EXPECT_EQ(toques, 1);
  // The caption is drawn in white on the background.
  const QImage img = botao.grab().toImage();
  EXPECT_EQ(img.pixelColor(3, img.height() / 2).rgb(), Tema::secundaria().rgb());

  BotaoPadraoWidget vermelho(QColor(Qt::red), {}, QStringLiteral("Excluir"));
  vermelho.show();
  EXPECT_FALSE(vermelho.isEnabled());
  QTest::mouseClick(&vermelho, Qt::LeftButton);
  vermelho.setOnPressed([&] { ++toques; });
  QTest::mouseClick(&vermelho, Qt::LeftButton);
  EXPECT_EQ(toques, 2);
}

// A scroll area that follows the focus is destroyed while a field of its content has the focus: the
// field's focus goes as the content is destroyed, inside the area's own destruction, and the area is
// then no scroll area to be asked for its content (undefined behaviour, seen by UBSan's type check).
// Beside it, an area that stays still brings its focused field into view.
TEST(Rolagem, UmaAreaDestruidaComOFocoNoConteudo) {
  QWidget janela;
  auto* v = new QVBoxLayout(&janela);
  QScrollArea* fica = Rolagem::criar(&janela, QStringLiteral("fica"));
  QVBoxLayout* colunaFica = Rolagem::colunaRolavel(fica, QStringLiteral("conteudoFica"));
  colunaFica->addSpacing(600);
  auto* fundo = new QLineEdit;
  colunaFica->addWidget(fundo);
  QScrollArea* vai = Rolagem::criar(&janela, QStringLiteral("vai"));
  auto* campo = new QLineEdit;
  Rolagem::colunaRolavel(vai, QStringLiteral("conteudoVai"))->addWidget(campo);
  v->addWidget(fica);
  v->addWidget(vai);
  janela.resize(300, 240);
  janela.show();
  QApplication::setActiveWindow(&janela);
  campo->setFocus();
  ASSERT_TRUE(esperarAte([&] { return campo->hasFocus(); }));
  delete vai;
  EXPECT_EQ(QApplication::focusWidget(), nullptr);
  fundo->setFocus();
  ASSERT_TRUE(esperarAte([&] { return fica->verticalScrollBar()->value() > 0; }));
  EXPECT_TRUE(fundo->visibleRegion().boundingRect().height() > 0);
}

}  // namespace
