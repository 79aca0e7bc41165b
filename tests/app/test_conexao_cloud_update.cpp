// Strict reading of the decrypted connection data and the display name of an access.
#include <gtest/gtest.h>

#include "infra/erro_app.h"
#include "infra/mascara_segredos.h"
#include "routes/access_route.h"
#include "updates/conexao_cloud_update.h"

namespace {

using Json = LeituraJson::Json;

// A complete access; cases replace or remove single keys.
Json acessoCompleto() {
  // Every value here has the type the reader accepts, so each change in the wrong-type test fails
  // only because of the key it alters.
  return Json::parse(R"({
    "Id": "12", "Selecionado": true, "NomeUsuario": "Ana", "Documento": "12345678000190",
    "Conta": "c1", "Fantasia": "Padaria Sol", "Chaves": {"Token": "tok-abc-123"},
    "Credenciais": {"Endereco": "srv.local", "Dominio": "", "Usuario": "ana", "Senha": "s3cr3t!",
                    "PortaExterna": 3390},
    "Aplicacoes": [{"Id": 7, "Nome": "ERP", "Icone": "PHN2Zz4=", "Conexao": "full address:s:srv"}],
    "Tecnologia": 0})");
}

// Wraps one access in the top-level object fromJson reads: a Validade text and an Acessos array
// holding that access.
Json dados(const Json& acesso) {
  Json d = Json::object();
  d["Validade"] = "2026-12-15T10:00:00";
  d["Acessos"] = Json::array({acesso});
  return d;
}

// Checks that each JSON key lands on its Acesso member, nested Chaves, Credenciais and Aplicacoes
// included.
TEST(ConexaoCloudUpdate, ReadsEveryFieldOfACompleteAccess) {
  const ConexaoCloudUpdate c = ConexaoCloudUpdate::fromJson(dados(acessoCompleto()));
  ASSERT_TRUE(c.validade.has_value());
  // A Validade with no zone suffix is read as local time.
  EXPECT_EQ(*c.validade, QDateTime(QDate(2026, 12, 15), QTime(10, 0), Qt::LocalTime));
  ASSERT_TRUE(c.acessos.has_value());
  ASSERT_EQ(c.acessos->size(), 1);
  const Acesso& a = c.acessos->front();
  EXPECT_EQ(a.id, QStringLiteral("12"));
  EXPECT_EQ(a.selecionado, true);
  EXPECT_EQ(a.nomeUsuario, QStringLiteral("Ana"));
  EXPECT_EQ(a.documento, QStringLiteral("12345678000190"));
  EXPECT_EQ(a.conta, QStringLiteral("c1"));
  EXPECT_EQ(a.fantasia, QStringLiteral("Padaria Sol"));
  EXPECT_EQ(a.chaves.token, QStringLiteral("tok-abc-123"));
  EXPECT_EQ(a.credenciais.endereco, QStringLiteral("srv.local"));
  EXPECT_EQ(a.credenciais.dominio, QString(""));
  EXPECT_EQ(a.credenciais.usuario, QStringLiteral("ana"));
  EXPECT_EQ(a.credenciais.senha, QStringLiteral("s3cr3t!"));
  EXPECT_EQ(a.credenciais.portaExterna, 3390);
  ASSERT_TRUE(a.aplicacoes.has_value());
  ASSERT_EQ(a.aplicacoes->size(), 1);
  EXPECT_EQ(a.aplicacoes->front().id, 7);
  EXPECT_EQ(a.aplicacoes->front().nome, QStringLiteral("ERP"));
  EXPECT_EQ(a.aplicacoes->front().icone, QStringLiteral("PHN2Zz4="));
  EXPECT_EQ(a.aplicacoes->front().conexao, QStringLiteral("full address:s:srv"));
  EXPECT_EQ(a.tecnologia, 0);
  EXPECT_TRUE(a.usaRemoteDesktop());
}

// The access is read first and the line is masked afterwards, and the test expects the password
// and token just read to be hidden from then on.
TEST(ConexaoCloudUpdate, SecretsReadAreMaskedInTheLog) {
  ConexaoCloudUpdate::fromJson(dados(acessoCompleto()));
  const QString linha = MascaraSegredos::mascararLinha(QStringLiteral("senha s3cr3t! token tok-abc-123"));
  EXPECT_FALSE(linha.contains(QStringLiteral("s3cr3t!")));
  EXPECT_FALSE(linha.contains(QStringLiteral("tok-abc-123")));
}

// A missing key and an explicit null both read as none, while an empty Acessos array is present
// with zero elements.
TEST(ConexaoCloudUpdate, TopLevelKeysMissingOrNullReadAsNone) {
  struct Caso { const char* json; bool temValidade; bool temAcessos; qsizetype n; };
  // The last row shows that fractional seconds are accepted and that no Acessos key is needed.
  const Caso casos[] = {
      {R"({})", false, false, 0},
      {R"({"Validade": null, "Acessos": null})", false, false, 0},
      {R"({"Acessos": []})", false, true, 0},
      {R"({"Validade": "2026-12-15T10:00:00.250"})", true, false, 0},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.json);
    const ConexaoCloudUpdate u = ConexaoCloudUpdate::fromJson(Json::parse(c.json));
    EXPECT_EQ(u.validade.has_value(), c.temValidade);
    EXPECT_EQ(u.acessos.has_value(), c.temAcessos);
    if (u.acessos) {
      EXPECT_EQ(u.acessos->size(), c.n);
    }
  }
}

// A zone suffix is kept: Z gives 10:00 UTC, and 10:00 at -03:00 gives 13:00 UTC.
TEST(ConexaoCloudUpdate, ValidadeWithZoneIsHonoured) {
  const auto utc = ConexaoCloudUpdate::fromJson(Json::parse(R"({"Validade": "2026-12-15T10:00:00Z"})"));
  EXPECT_EQ(utc.validade->toUTC(), QDateTime(QDate(2026, 12, 15), QTime(10, 0), Qt::UTC));
  const auto off = ConexaoCloudUpdate::fromJson(Json::parse(R"({"Validade": "2026-12-15T10:00:00-03:00"})"));
  EXPECT_EQ(off.validade->toUTC(), QDateTime(QDate(2026, 12, 15), QTime(13, 0), Qt::UTC));
}

// Each case changes one key of a complete access (or of the whole object) and must fail the read.
TEST(ConexaoCloudUpdate, AValueOfTheWrongTypeFailsTheWholeRead) {
  struct Caso { const char* nome; std::function<void(Json&)> mudar; };
  // Integers must be JSON integers that fit an int: 1.0, true, "1" and a value beyond int are all
  // refused rather than converted. Chaves and Credenciais must be objects, whereas a null in an
  // optional scalar is accepted.
  const std::vector<Caso> casos = {
      {"Id as a number", [](Json& a) { a["Id"] = 12; }},
      {"Tecnologia as text", [](Json& a) { a["Tecnologia"] = "1"; }},
      {"Tecnologia as a real", [](Json& a) { a["Tecnologia"] = 1.0; }},
      {"Tecnologia as a bool", [](Json& a) { a["Tecnologia"] = true; }},
      {"Tecnologia beyond int", [](Json& a) { a["Tecnologia"] = 4294967296LL; }},
      {"Selecionado as a number", [](Json& a) { a["Selecionado"] = 1; }},
      {"Chaves missing", [](Json& a) { a.erase("Chaves"); }},
      {"Chaves null", [](Json& a) { a["Chaves"] = nullptr; }},
      {"Chaves as text", [](Json& a) { a["Chaves"] = "tok"; }},
      {"Credenciais missing", [](Json& a) { a.erase("Credenciais"); }},
      {"Credenciais as an array", [](Json& a) { a["Credenciais"] = Json::array(); }},
      {"Token as a number", [](Json& a) { a["Chaves"]["Token"] = 5; }},
      {"PortaExterna as text", [](Json& a) { a["Credenciais"]["PortaExterna"] = "3390"; }},
      {"Senha as a number", [](Json& a) { a["Credenciais"]["Senha"] = 1234; }},
      {"Aplicacoes as an object", [](Json& a) { a["Aplicacoes"] = Json::object(); }},
      {"Aplicacoes element as text", [](Json& a) { a["Aplicacoes"] = Json::array({"x"}); }},
      {"Aplicacao Id as text", [](Json& a) { a["Aplicacoes"][0]["Id"] = "7"; }},
      {"Aplicacao Conexao as a number", [](Json& a) { a["Aplicacoes"][0]["Conexao"] = 1; }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Each case starts from a fresh complete access, so exactly one key differs from a valid read.
    Json a = acessoCompleto();
    c.mudar(a);
    // Any wrong type anywhere makes the whole read throw ErroApp.
    EXPECT_THROW(ConexaoCloudUpdate::fromJson(dados(a)), ErroApp);
  }
  // At the top level the input must be an object, Validade a parsable date text, and Acessos an
  // array of objects.
  const char* topo[] = {R"([])", R"({"Validade": 5})", R"({"Validade": "ontem"})", R"({"Acessos": {}})",
                        R"({"Acessos": [1]})", R"({"Acessos": "x"})"};
  for (const char* t : topo) {
    SCOPED_TRACE(t);
    EXPECT_THROW(ConexaoCloudUpdate::fromJson(Json::parse(t)), ErroApp);
  }
}

// With every optional scalar null, empty Chaves and Credenciais objects, and nulls inside
// Credenciais, the access equals a default Acesso, so a null reads exactly like an unset member.
TEST(ConexaoCloudUpdate, NullFieldsOfAnAccessReadAsNone) {
  Json a = acessoCompleto();
  for (const char* k : {"Id", "Selecionado", "NomeUsuario", "Documento", "Conta", "Fantasia", "Aplicacoes",
                        "Tecnologia"})
    a[k] = nullptr;
  a["Chaves"] = Json::object();
  a["Credenciais"] = Json::parse(R"({"PortaExterna": null, "Senha": null})");
  const Acesso r = ConexaoCloudUpdate::fromJson(dados(a)).acessos->front();
  EXPECT_EQ(r, Acesso{});
}

// Only 0 makes usaRemoteDesktop true. Null, 1, 2 and a missing key all make it false.
TEST(ConexaoCloudUpdate, TecnologiaChoosesRemoteDesktopOnlyForZero) {
  struct Caso { Json valor; bool rdp; };
  const Caso casos[] = {{nullptr, false}, {0, true}, {1, false}, {2, false}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.valor.dump());
    Json a = acessoCompleto();
    a["Tecnologia"] = c.valor;
    EXPECT_EQ(ConexaoCloudUpdate::fromJson(dados(a)).acessos->front().usaRemoteDesktop(), c.rdp);
  }
  Json semChave = acessoCompleto();
  semChave.erase("Tecnologia");
  EXPECT_FALSE(ConexaoCloudUpdate::fromJson(dados(semChave)).acessos->front().usaRemoteDesktop());
}

// Ids 3, 1, 2 come back in that order, so fromJson does not sort by Id.
TEST(ConexaoCloudUpdate, AccessesKeepArrayOrder) {
  Json a1 = acessoCompleto(), a2 = acessoCompleto(), a3 = acessoCompleto();
  a1["Id"] = "3";
  a2["Id"] = "1";
  a3["Id"] = "2";
  Json d = dados(a1);
  d["Acessos"].push_back(a2);
  d["Acessos"].push_back(a3);
  const auto acessos = *ConexaoCloudUpdate::fromJson(d).acessos;
  ASSERT_EQ(acessos.size(), 3);
  EXPECT_EQ(acessos[0].id, QStringLiteral("3"));
  EXPECT_EQ(acessos[1].id, QStringLiteral("1"));
  EXPECT_EQ(acessos[2].id, QStringLiteral("2"));
}

// fromJsonText turns unparsable text, a truncated object and empty input included, into ErroApp.
TEST(ConexaoCloudUpdate, TextThatIsNotJsonFails) {
  EXPECT_THROW(ConexaoCloudUpdate::fromJsonText("{\"Validade\":"), ErroApp);
  EXPECT_THROW(ConexaoCloudUpdate::fromJsonText(""), ErroApp);
  // What follows the value is read as well: a NUL byte there is no white space.
  EXPECT_THROW(ConexaoCloudUpdate::fromJsonText(QByteArray(R"({"Acessos":[]})") + '\0' + QByteArray(100, '[')),
               ErroApp);
  // Valid text with nothing after the value reads normally, giving a present but empty Acessos.
  EXPECT_EQ(ConexaoCloudUpdate::fromJsonText(R"({"Acessos":[]})").acessos->size(), 0);
}

// montaNomeAcesso joins user and trade name with " - " when both are non-empty. It falls back to
// the trade name alone when the user is missing or empty, and gives an empty name whenever the
// trade name is missing or empty, whatever the user.
TEST(AccessRoute, MontaNomeAcesso) {
  struct Caso { std::optional<QString> usuario; std::optional<QString> fantasia; const char* esperado; };
  const Caso casos[] = {
      {QStringLiteral("Ana"), QStringLiteral("Padaria Sol"), "Ana - Padaria Sol"},
      {std::nullopt, QStringLiteral("Padaria Sol"), "Padaria Sol"},
      {QString(""), QStringLiteral("Padaria Sol"), "Padaria Sol"},
      {QStringLiteral("Ana"), QString(""), ""},
      {QStringLiteral("Ana"), std::nullopt, ""},
      {std::nullopt, std::nullopt, ""},
  };
  for (const Caso& c : casos) {
    Acesso a;
    a.nomeUsuario = c.usuario;
    a.fantasia = c.fantasia;
    EXPECT_EQ(AccessRoute::montaNomeAcesso(a), QString::fromUtf8(c.esperado))
        << c.usuario.value_or("<none>").toStdString() << " / " << c.fantasia.value_or("<none>").toStdString();
  }
  // With no access at all the name is empty.
  EXPECT_EQ(AccessRoute::montaNomeAcesso(std::optional<Acesso>{}), QString());
}

}  // namespace
