#pragma once

// A stand-in for the service's web interface on 127.0.0.1: every endpoint answers with a
// sensible default, any answer can be scripted (status, content type, body, delay before the
// answer, a slow drip of the body), and every request is recorded for assertions.
// Used by the app's tests and, as the program fake_web_service, by local runs.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace fake {

struct ScriptedAnswer {
  int status = 200;
  std::string contentType = "application/json; charset=utf-8";
  std::string body;
  std::chrono::milliseconds delay{0};         // wait before the status line
  std::chrono::milliseconds dripInterval{0};  // > 0: the body goes out one byte per interval
  bool chunked = false;                       // the body goes out in chunks, with no length announced
  std::string contentEncoding;                // sent as Content-Encoding: `body` is already so encoded
};

// One part of a multipart/form-data request, in the order sent.
struct FormPart {
  std::string name;
  std::string filename;  // empty for plain fields
  std::string contentType;
  std::string content;
};

struct RecordedRequest {
  std::string method;
  std::string path;  // as sent, e.g. "/api/Servidor/VerificarConexaoCloud"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;              // raw body; empty for multipart requests (see parts)
  std::vector<FormPart> parts;   // multipart/form-data only

  // First value of a header (name compared without case), empty when absent.
  std::string header(const std::string& name) const;
  const FormPart* part(const std::string& name) const;
};

class FakeWebService {
 public:
  // port 0 takes an ephemeral port. Throws std::runtime_error when it cannot listen.
  explicit FakeWebService(int port = 0);
  ~FakeWebService();
  FakeWebService(const FakeWebService&) = delete;
  FakeWebService& operator=(const FakeWebService&) = delete;

  int port() const { return _port; }
  // "http://127.0.0.1:<port>/api": what the app's CLOUDNORVALE_API_URL points at.
  std::string baseUrl() const;

  // Scripts the answer of one endpoint until replaced. `path` is relative to "/api/"
  // ("Servidor/VerificarConexaoCloud") unless it starts with "/" (an absolute path, e.g. a download).
  void script(const std::string& method, const std::string& path, ScriptedAnswer answer);
  void clearScripts();

  // Answers worked out per request, tried before the scripts: a responder that gives none hands
  // the request on to the scripts and the defaults. It runs on the service's threads.
  using Responder = std::function<std::optional<ScriptedAnswer>(const RecordedRequest&)>;
  void respondWith(Responder responder);

  // The password that the default answer of "Servidor/ValidaAcessoAvancado" accepts.
  void setAdvancedPassword(std::string password);

  std::vector<RecordedRequest> requests() const;
  // Requests to one endpoint (path as in `script`), oldest first.
  std::vector<RecordedRequest> requestsTo(const std::string& path) const;
  void clearRequests();

  // The default answer of every endpoint for a request (what a local run sees).
  ScriptedAnswer defaultAnswer(const RecordedRequest& request) const;

 private:
  static std::string key(const std::string& method, const std::string& path);
  std::optional<ScriptedAnswer> scripted(const std::string& method, const std::string& fullPath) const;
  // Waits `d` unless the service is stopping; false when it is.
  bool pause(std::chrono::milliseconds d);

  std::unique_ptr<httplib::Server> _server;
  std::thread _thread;
  int _port = 0;

  mutable std::mutex _mutex;
  std::condition_variable _stopCv;
  bool _stopping = false;
  std::map<std::string, ScriptedAnswer> _scripts;
  Responder _responder;
  std::vector<RecordedRequest> _requests;
  std::string _advancedPassword = "norvale";
};

// The connection data that the default registration answers carry, encrypted for `validator`
// the way the service does it (AES-256-CBC, key SHA-256(validator), IV last 8 + first 8
// characters), Base64. Empty when the validator is too short to give an IV.
std::string encryptConnectionData(const std::string& plaintextJson, const std::string& validator);

}  // namespace fake
