#include "fake_web_service.h"

#include <httplib.h>
#include <sys/socket.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace fake {
namespace {

using Json = nlohmann::ordered_json;

const std::string kApiPrefix = "/api/";

// Case-insensitive match, as HTTP header names need; the unsigned char casts keep tolower defined
// for bytes above 127.
bool sameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// "Servidor/X" becomes "/api/Servidor/X", "/arquivos/a" stays as it is, and an empty path becomes
// "/api/".
std::string fullPath(const std::string& path) { return !path.empty() && path[0] == '/' ? path : kApiPrefix + path; }

// Keeps the JSON content type that ScriptedAnswer has by default.
ScriptedAnswer json(const Json& body, int status = 200) {
  ScriptedAnswer a;
  a.status = status;
  a.body = body.dump();
  return a;
}

// Local time to the second with no zone, such as "2000-01-02T03:04:05".
std::string localTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  return text;
}

// Gives the fallback when the body is not an object, or the key is missing, not a string or empty.
std::string textOf(const Json& body, const char* key, const std::string& fallback) {
  if (!body.is_object()) return fallback;
  const auto it = body.find(key);
  if (it == body.end() || !it->is_string() || it->get<std::string>().empty()) return fallback;
  return it->get<std::string>();
}

// One Remote Desktop access to a server on loopback: enough for every screen of a local run.
Json connectionData(const Json& request) {
  Json access = {
      {"Id", "1"},
      {"Selecionado", true},
      {"NomeUsuario", textOf(request, "NomeUsuario", "Usuário Local")},
      {"Documento", textOf(request, "Documento", "11222333000181")},
      {"Conta", "local"},
      {"Fantasia", "Norvale Local"},
      {"Chaves", {{"Token", textOf(request, "Token", "token-local")}}},
      {"Credenciais",
       {{"Endereco", "127.0.0.1"}, {"Dominio", ""}, {"Usuario", "usuario"}, {"Senha", "senha-local"},
        {"PortaExterna", 3389}}},
      {"Aplicacoes", Json::array({{{"Id", 1}, {"Nome", "Área de trabalho"}, {"Icone", ""},
                                   {"Conexao", "full address:s:127.0.0.1\nusername:s:usuario\n"}}})},
      {"Tecnologia", 0}};
  // Validade is the moment of the request.
  return {{"Validade", localTimestamp()}, {"Acessos", Json::array({access})}};
}

ScriptedAnswer registrationAnswer(const RecordedRequest& request) {
  // Parsing without exceptions yields a discarded value on bad JSON; textOf then sees no object
  // and every field takes its fallback. An absent validator becomes "", which
  // encryptConnectionData refuses, so the failure answer goes out.
  const Json body = Json::parse(request.body, nullptr, false);
  const std::string cipher = encryptConnectionData(connectionData(body).dump(), textOf(body, "Validador", ""));
  if (cipher.empty()) return json({{"sucesso", false}, {"mensagem", "Validador inválido"}, {"objeto", nullptr}});
  return json({{"sucesso", true}, {"mensagem", "Acesso liberado"}, {"objeto", cipher}});
}

}  // namespace

// Linear search in arrival order, so a repeated header gives its first value.
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (sameText(k, name)) return v;
  return {};
}

// The pointer points into parts and stays valid only while this request's parts are unchanged.
const FormPart* RecordedRequest::part(const std::string& name) const {
  for (const auto& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

// Works in bytes, not characters: for validator "abcdefghij" the IV is "cdefghij" + "abcdefgh", 16
// bytes as AES-CBC needs. The key is the 32-byte SHA-256 digest.
std::string encryptConnectionData(const std::string& plaintext, const std::string& validator) {
  if (validator.size() < 8) return {};
  unsigned char key[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(validator.data()), validator.size(), key);
  const std::string iv = validator.substr(validator.size() - 8) + validator.substr(0, 8);

  // CBC padding adds at most one 16-byte block, so plaintext size + 32 always holds the output.
  std::string cipher(plaintext.size() + 32, '\0');
  int n1 = 0, n2 = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const bool ok =
      ctx != nullptr &&
      EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, reinterpret_cast<const unsigned char*>(iv.data())) ==
          1 &&
      EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &n1,
                        reinterpret_cast<const unsigned char*>(plaintext.data()), static_cast<int>(plaintext.size())) ==
          1 &&
      EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(cipher.data()) + n1, &n2) == 1;
  // The context is freed before the result is checked, so it is freed on the failure path too.
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return {};
  // Only the bytes written are kept: a 20-byte plaintext gives 16 + 16 = 32 bytes.
  cipher.resize(static_cast<size_t>(n1 + n2));

  // Base64 takes 4 characters per started 3 bytes, plus one for the terminating NUL that
  // EVP_EncodeBlock writes: 32 bytes need 44 + 1.
  std::string b64(4 * ((cipher.size() + 2) / 3) + 1, '\0');
  const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                  reinterpret_cast<const unsigned char*>(cipher.data()), static_cast<int>(cipher.size()));
  // Drops the NUL; len is the text length only.
  b64.resize(static_cast<size_t>(len));
  return b64;
}

FakeWebService::FakeWebService(int port) : _server(std::make_unique<httplib::Server>()) {
  // One request per connection: nothing waits in keep-alive when the service stops.
  _server->set_keep_alive_max_count(1);

  // The responder is copied under the lock but called after the lock is released, so a responder
  // that calls requests() or script() does not deadlock on the non-recursive mutex.
  auto answer = [this](const httplib::Request& req, httplib::Response& res, RecordedRequest rec) {
    Responder responder;
    {
      std::lock_guard lock(_mutex);
      _requests.push_back(rec);
      responder = _responder;
    }
    std::optional<ScriptedAnswer> a = responder ? responder(rec) : std::nullopt;
    if (!a) a = scripted(req.method, req.path);
    const ScriptedAnswer ans = a ? *a : defaultAnswer(rec);
    // A stop during the delay ends the wait early and answers 503 instead of the scripted answer.
    if (ans.delay.count() > 0 && !pause(ans.delay)) {
      res.status = 503;
      return;
    }
    res.status = ans.status;
    if (!ans.contentEncoding.empty()) res.set_header("Content-Encoding", ans.contentEncoding);
    // The length is announced up front, but each call writes a single byte after one interval; the
    // library calls again with the next offset, and a stop during the pause aborts the body.
    if (ans.dripInterval.count() > 0 && !ans.body.empty()) {
      auto body = std::make_shared<std::string>(ans.body);
      const auto interval = ans.dripInterval;
      res.set_content_provider(body->size(), ans.contentType,
                               [this, body, interval](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (!pause(interval)) return false;
                                 return sink.write(body->data() + offset, 1);
                               });
    } else if (ans.chunked) {
      auto body = std::make_shared<std::string>(ans.body);
      // Sends chunks of at most 64 KiB and signals the end once offset reaches the body size.
      res.set_chunked_content_provider(ans.contentType, [body](size_t offset, httplib::DataSink& sink) {
        if (offset >= body->size()) {
          sink.done();
          return true;
        }
        return sink.write(body->data() + offset, std::min<size_t>(body->size() - offset, 64 * 1024));
      });
    } else if (!ans.contentType.empty()) {
      res.set_content(ans.body, ans.contentType.c_str());
    } else {
      // An empty contentType sends the body with no Content-Type header.
      res.body = ans.body;
    }
  };

  auto record = [](const httplib::Request& req) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    for (const auto& [k, v] : req.headers) rec.headers.emplace_back(k, v);
    return rec;
  };

  // The pattern ".*" matches every path, so any endpoint reaches answer.
  _server->Get(".*", [answer, record](const httplib::Request& req, httplib::Response& res) {
    answer(req, res, record(req));
  });
  // The body is read through the ContentReader here, so it is fully recorded before answer runs.
  _server->Post(".*", [answer, record](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& reader) {
    RecordedRequest rec = record(req);
    if (req.is_multipart_form_data()) {
      // The part callback opens a FormPart, and each piece of content that follows is appended to
      // the part opened last.
      reader(
          [&rec](const httplib::MultipartFormData& f) {
            rec.parts.push_back(FormPart{f.name, f.filename, f.content_type, {}});
            return true;
          },
          [&rec](const char* data, size_t n) {
            if (!rec.parts.empty()) rec.parts.back().content.append(data, n);
            return true;
          });
    } else {
      reader([&rec](const char* data, size_t n) {
        rec.body.append(data, n);
        return true;
      });
    }
    answer(req, res, std::move(rec));
  });

  // The library's default adds SO_REUSEPORT, with which a second fake binds beside the first on the same
  // port and takes half of its connections: address reuse only, so that a held port fails the bind.
  _server->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Port 0 lets the library pick a free port, and it returns that port or a negative value on
  // failure.
  if (port == 0) {
    _port = _server->bind_to_any_port("127.0.0.1");
  } else {
    _port = _server->bind_to_port("127.0.0.1", port) ? port : -1;
  }
  // Thrown before the thread exists, so nothing has to be joined.
  if (_port <= 0) throw std::runtime_error("fake web service: cannot listen on 127.0.0.1");
  _thread = std::thread([this] { _server->listen_after_bind(); });
  // Waits up to 500 × 10 ms = 5 s for the listening loop to run.
  for (int i = 0; i < 500 && !_server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!_server->is_running()) {
    // The thread is stopped and joined before throwing: no destructor runs, and a joinable
    // std::thread destroyed unjoined calls std::terminate.
    _server->stop();
    _thread.join();
    throw std::runtime_error("fake web service: server did not start");
  }
}

FakeWebService::~FakeWebService() {
  {
    std::lock_guard lock(_mutex);
    // Set under the lock before notify_all, so a pause that is about to wait still sees it and
    // cannot miss the wake-up.
    _stopping = true;
  }
  _stopCv.notify_all();
  // pause returns at once from here on, so handlers caught in a delay or drip let stop and join
  // finish.
  _server->stop();
  if (_thread.joinable()) _thread.join();
}

std::string FakeWebService::baseUrl() const { return "http://127.0.0.1:" + std::to_string(_port) + "/api"; }

// Such as "POST /api/Servidor/VerificarConexaoCloud"; scripted builds the same key from the
// request's path.
std::string FakeWebService::key(const std::string& method, const std::string& path) { return method + " " + path; }

void FakeWebService::script(const std::string& method, const std::string& path, ScriptedAnswer answer) {
  std::lock_guard lock(_mutex);
  // A second script for the same method and path replaces the first.
  _scripts[key(method, fullPath(path))] = std::move(answer);
}

void FakeWebService::clearScripts() {
  std::lock_guard lock(_mutex);
  _scripts.clear();
}

void FakeWebService::respondWith(Responder responder) {
  std::lock_guard lock(_mutex);
  _responder = std::move(responder);
}

void FakeWebService::setAdvancedPassword(std::string password) {
  std::lock_guard lock(_mutex);
  _advancedPassword = std::move(password);
}

std::optional<ScriptedAnswer> FakeWebService::scripted(const std::string& method, const std::string& path) const {
  std::lock_guard lock(_mutex);
  const auto it = _scripts.find(key(method, path));
  if (it == _scripts.end()) return std::nullopt;
  return it->second;
}

bool FakeWebService::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(_mutex);
  // wait_for returns true when _stopping became true, so this gives false on a stop and true after
  // the full wait.
  return !_stopCv.wait_for(lock, d, [this] { return _stopping; });
}

std::vector<RecordedRequest> FakeWebService::requests() const {
  std::lock_guard lock(_mutex);
  return _requests;
}

std::vector<RecordedRequest> FakeWebService::requestsTo(const std::string& path) const {
  // Uses the same relative-or-absolute rule as script; the match is exact, so paths differing only
  // in case or a trailing slash do not match.
  const std::string full = fullPath(path);
  std::vector<RecordedRequest> r;
  std::lock_guard lock(_mutex);
  for (const auto& q : _requests)
    if (q.path == full) r.push_back(q);
  return r;
}

void FakeWebService::clearRequests() {
  std::lock_guard lock(_mutex);
  _requests.clear();
}

ScriptedAnswer FakeWebService::defaultAnswer(const RecordedRequest& request) const {
  const std::string& p = request.path;
  // The check rfind(prefix, 0) == 0 is a starts-with test; any path outside "/api/" leaves the
  // endpoint empty and ends in the 404 below.
  const std::string endpoint = p.rfind(kApiPrefix, 0) == 0 ? p.substr(kApiPrefix.size()) : std::string();
  const bool post = request.method == "POST";
  if (post && (endpoint == "Servidor/VerificarConexaoCloud" || endpoint == "Servidor/IniciarConexaoCloud"))
    return registrationAnswer(request);
  if (post && endpoint == "Servidor/ValidaAcessoAvancado") {
    // The body must be a JSON string: with the default password it is "\"norvale\""; bad JSON or
    // any other type is refused.
    const Json typed = Json::parse(request.body, nullptr, false);
    std::string password;
    {
      // Copied under the lock because setAdvancedPassword can run on a test thread at the same
      // time.
      std::lock_guard lock(_mutex);
      password = _advancedPassword;
    }
    const bool ok = typed.is_string() && typed.get<std::string>() == password;
    return json({{"sucesso", ok}, {"mensagem", ok ? "Acesso liberado" : "Senha incorreta"}, {"mensagemFormatada", nullptr}});
  }
  if (post && endpoint == "Servidor/VerificaVersaoCloud")
    return json({{"sucesso", true}, {"mensagem", "Versão atualizada"}, {"objeto", nullptr}});
  if (post && endpoint == "Servidor/VerificaVersaoAtivaCloud") return json({{"sucesso", true}});
  if (post && endpoint == "Servidor/VerificaNecessidadePalavraChave") return json({{"sucesso", false}});
  if (post && endpoint == "Servidor/VerificarPalavraChave") return json({{"sucesso", true}});
  // The link points back at this service's own port.
  if (!post && endpoint == "Publico/ListaAcessoRemoto")
    return json(Json::array({{{"id", 1}, {"usuario", "Analista Local"},
                              {"linkArquivo", "http://127.0.0.1:" + std::to_string(_port) + "/arquivos/suporte.bin"}}}));
  if (post && endpoint == "Publico/EnviaDiagnostico") {
    ScriptedAnswer a;
    a.contentType = "text/plain";
    a.body = "true";
    return a;
  }
  // Every unknown endpoint or method gets a JSON 404.
  return json({{"sucesso", false}, {"mensagem", "Endereço não encontrado"}}, 404);
}

}  // namespace fake
