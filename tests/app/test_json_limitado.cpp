// The bounded reader of outside JSON: the same values as the library's own parser within the
// bounds, nothing past the depth bound, and repeated keys read the way the library reads them.
#include <gtest/gtest.h>

#include <ctime>
#include <iterator>
#include <string>

#include "api/json_limitado.h"

using nlohmann::ordered_json;

namespace {

std::string aninhado(int niveis, const std::string& folha = "1") {
  return std::string(static_cast<std::size_t>(niveis), '[') + folha + std::string(static_cast<std::size_t>(niveis), ']');
}

// Processor time of the calling thread, in seconds: unlike the wall clock, other work on a busy
// machine does not count.
double segundosDeProcessador() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string objetosAninhados(int niveis) {
  std::string t;
  for (int i = 0; i < niveis; ++i) t += R"({"a":)";
  t += "0";
  t += std::string(static_cast<std::size_t>(niveis), '}');
  return t;
}

TEST(JsonLimitado, ReadsWhatTheLibraryReads) {
  const char* textos[] = {
      "true", "null", "0", "-12", "18446744073709551615", "1.5e3", R"("a\"b\u00e9\ud83d\ude00")",
      "[]", "{}", R"({"z":1,"a":[1,2,{"b":null}],"m":{"x":-1.25,"y":"ç"}})",
      R"([{"Id":"1","Chaves":{"Token":"t"},"Aplicacoes":[{"Id":2}]}])", " \n{\"a\" : [ 1 , 2 ] }\t",
  };
  for (const char* t : textos) {
    SCOPED_TRACE(t);
    const auto lido = JsonLimitado::ler(t);
    ASSERT_TRUE(lido.has_value());
    const ordered_json esperado = ordered_json::parse(t);
    EXPECT_EQ(lido->dump(), esperado.dump());
    EXPECT_EQ(lido->type(), esperado.type());
  }
}

TEST(JsonLimitado, RefusesWhatIsNotOneJsonValue) {
  using namespace std::string_literals;
  const std::string colchetes(100, '[');
  const std::string textos[] = {
      "", " ", "{", "[1,", R"({"a":1,})", "[1] [2]", "tru", "{'a':1}", "[1]x", "\"\xff\"",
      // After the value only white space may follow; a NUL byte is none, wherever it stands.
      "{} "s + colchetes, "{}\0"s + colchetes, "{}\0"s, "[1]\0"s, "true\0"s, "\0{}"s, "{}\t\0\n"s,
      "{\"a\":\"x\0\"}"s, "[1\0]"s,
  };
  for (const std::string& t : textos) {
    SCOPED_TRACE(::testing::PrintToString(t));
    EXPECT_FALSE(JsonLimitado::ler(t).has_value());
  }
}

TEST(JsonLimitado, NestingPastTheBoundIsRefused) {
  const int n = JsonLimitado::kProfundidadeMaxima;
  EXPECT_TRUE(JsonLimitado::ler(aninhado(n)).has_value());
  EXPECT_FALSE(JsonLimitado::ler(aninhado(n + 1)).has_value());
  EXPECT_TRUE(JsonLimitado::ler(objetosAninhados(n)).has_value());
  EXPECT_FALSE(JsonLimitado::ler(objetosAninhados(n + 1)).has_value());
  // The answer seen in the field: 100,000 levels under one key.
  EXPECT_FALSE(JsonLimitado::ler(R"({"sucesso":)" + aninhado(100000) + "}").has_value());
  // A run of "[" that never closes stops the reader at the bound, not at its end.
  EXPECT_FALSE(JsonLimitado::ler(std::string(40u << 20, '[')).has_value());
  // What is read at the bound survives the library's recursive operations.
  const auto fundo = JsonLimitado::ler(aninhado(n));
  ASSERT_TRUE(fundo.has_value());
  const ordered_json copia = *fundo;
  EXPECT_EQ(copia, *fundo);
  EXPECT_EQ(copia.dump(), aninhado(n));
}

TEST(JsonLimitado, RepeatedKeysKeepTheirFirstPlaceAndTheirLastValue) {
  // Small objects, and objects past the size where keys are indexed.
  for (const int chaves : {3, 16, 17, 200}) {
    SCOPED_TRACE(chaves);
    std::string t = "{";
    for (int i = 0; i < chaves; ++i) t += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    t += R"("k0":"ultimo","k1":{"a":[1]},"novo":true})";
    const auto lido = JsonLimitado::ler(t);
    ASSERT_TRUE(lido.has_value());
    EXPECT_EQ(lido->dump(), ordered_json::parse(t).dump());
    ASSERT_EQ(lido->size(), static_cast<std::size_t>(chaves + 1));
    EXPECT_EQ(lido->begin().key(), "k0");
    EXPECT_EQ(lido->at("k0"), "ultimo");
    EXPECT_EQ(std::next(lido->begin(), chaves).key(), "novo");
  }
}

TEST(JsonLimitado, AnObjectOfManyKeysKeepsEveryKeyInOrder) {
  std::string t = "{";
  for (int i = 0; i < 80000; ++i) t += (i ? ",\"" : "\"") + std::to_string(79999 - i) + "\":" + std::to_string(i);
  t += "}";
  const double antes = segundosDeProcessador();
  const auto lido = JsonLimitado::ler(t);
  const double gasto = segundosDeProcessador() - antes;
  ASSERT_TRUE(lido.has_value());
  ASSERT_EQ(lido->size(), 80000u);
  // A linear read takes a few hundredths of a second; one that searches every key before each
  // insert takes several seconds.
  EXPECT_LT(gasto, 2.0) << "read in " << gasto << " s of processor time";
  int i = 0;
  for (auto it = lido->begin(); it != lido->end(); ++it, ++i) {
    if (it.key() != std::to_string(79999 - i) || *it != i) {
      ADD_FAILURE() << "member " << i << " is " << it.key();
      break;
    }
  }
}

}  // namespace
