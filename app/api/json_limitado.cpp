#include "api/json_limitado.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace JsonLimitado {

namespace {

using Membros = Json::object_t::Container;  // the object's members, in order

// The keys of one open object, to find a repeated key in constant time. The library's own
// ordered object searches every key before each insert, which makes a many-key object quadratic.
// Small objects are searched directly; the index is built once an object outgrows them.
class ChavesDoObjeto {
 public:
  explicit ChavesDoObjeto(Membros& membros) : _membros(membros) {}

  // The place of `chave` when the object already has it; else appends it (with a null value)
  // and gives its new place.
  std::size_t lugar(std::string& chave) {
    if (!_indice) {
      for (std::size_t i = 0; i < _membros.size(); ++i)
        if (_membros[i].first == chave) return i;
      _membros.emplace_back(std::move(chave), Json());
      if (_membros.size() > kDiretos) criarIndice();
      return _membros.size() - 1;
    }
    _membros.emplace_back(std::move(chave), Json());
    const auto [it, nova] = _indice->insert(_membros.size() - 1);
    if (nova) return _membros.size() - 1;
    _membros.pop_back();
    return *it;
  }

 private:
  static constexpr std::size_t kDiretos = 16;

  struct Hash {
    const Membros* membros;
    std::size_t operator()(std::size_t i) const { return std::hash<std::string>{}((*membros)[i].first); }
  };
  struct Igual {
    const Membros* membros;
    bool operator()(std::size_t a, std::size_t b) const { return (*membros)[a].first == (*membros)[b].first; }
  };
  using Indice = std::unordered_set<std::size_t, Hash, Igual>;

  void criarIndice() {
    _indice = std::make_unique<Indice>(_membros.size() * 2, Hash{&_membros}, Igual{&_membros});
    for (std::size_t i = 0; i < _membros.size(); ++i) _indice->insert(i);
  }

  Membros& _membros;
  std::unique_ptr<Indice> _indice;
};

// Builds the value from the parser's events, refusing to open a level past the bound (the
// parser then stops at once, so an unclosed run of "[" costs nothing more).
class Construtor {
 public:
  Json raiz;
  bool fundoDemais = false;

  bool null() { return colocar(Json()); }
  bool boolean(bool v) { return colocar(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return colocar(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return colocar(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return colocar(Json(v)); }
  bool string(std::string& v) { return colocar(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return false; }  // not JSON text

  bool start_object(std::size_t) { return abrir(Json::value_t::object); }
  bool start_array(std::size_t) { return abrir(Json::value_t::array); }
  bool end_object() { return fechar(); }
  bool end_array() { return fechar(); }

  bool key(std::string& chave) {
    Nivel& nivel = _abertos.back();
    Membros& membros = *nivel.valor->get_ptr<Json::object_t*>();
    _destino = &membros[nivel.chaves->lugar(chave)].second;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  struct Nivel {
    Json* valor;
    std::unique_ptr<ChavesDoObjeto> chaves;  // objects only
  };

  // Puts a finished value where the text has it; gives where it now lives.
  Json* lugarDoValor(Json&& v) {
    if (_abertos.empty()) {
      raiz = std::move(v);
      return &raiz;
    }
    Json& pai = *_abertos.back().valor;
    if (pai.is_array()) {
      auto& elementos = *pai.get_ptr<Json::array_t*>();
      elementos.push_back(std::move(v));
      return &elementos.back();
    }
    *_destino = std::move(v);
    return _destino;
  }

  bool colocar(Json&& v) {
    lugarDoValor(std::move(v));
    return true;
  }

  bool abrir(Json::value_t tipo) {
    if (_abertos.size() >= static_cast<std::size_t>(kProfundidadeMaxima)) {
      fundoDemais = true;
      return false;
    }
    Json* valor = lugarDoValor(Json(tipo));
    Nivel nivel{valor, nullptr};
    if (tipo == Json::value_t::object)
      nivel.chaves = std::make_unique<ChavesDoObjeto>(*valor->get_ptr<Json::object_t*>());
    _abertos.push_back(std::move(nivel));
    return true;
  }

  bool fechar() {
    _abertos.pop_back();
    return true;
  }

  std::vector<Nivel> _abertos;
  Json* _destino = nullptr;  // the member whose key came last
};

}  // namespace

std::optional<Json> ler(std::string_view texto, Falha* falha) {
  const auto falhou = [falha](Falha f) -> std::optional<Json> {
    if (falha != nullptr) *falha = f;
    return std::nullopt;
  };
  // The library's reader takes a NUL byte for the end of the text, so whatever follows one would
  // go unread; JSON has no place for one (not even inside a string), so the text is malformed.
  if (texto.find('\0') != std::string_view::npos) return falhou(Falha::nul);
  Construtor construtor;
  if (!Json::sax_parse(texto.begin(), texto.end(), &construtor))
    return falhou(construtor.fundoDemais ? Falha::fundo : Falha::malformado);
  if (falha != nullptr) *falha = Falha::nenhuma;
  return std::move(construtor.raiz);
}

}  // namespace JsonLimitado
