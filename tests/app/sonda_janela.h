#pragma once

// How long a program's window takes to answer, measured from outside through the X server: the
// window manager's ping (_NET_WM_PING in WM_PROTOCOLS), which a Qt window answers from its
// interface thread, so a blocked interface thread leaves the ping unanswered.
#include <poll.h>
#include <sys/types.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The processor time in ns of the interface thread of process `pid` (its first thread, task <pid>):
// what CLOCK_THREAD_CPUTIME_ID gives inside the program; 0 when unread.
inline int64_t tempoDoFioDaJanela(pid_t pid) {
  const std::string caminho = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat";
  std::FILE* f = std::fopen(caminho.c_str(), "r");
  if (f == nullptr) return 0;
  long long ns = 0;
  if (std::fscanf(f, "%lld", &ns) != 1) ns = 0;
  std::fclose(f);
  return ns;
}

class SondaJanela {
 public:
  using Relogio = std::chrono::steady_clock;

  // A ping's wait, and the processor time the interface thread of the window's process spent
  // while it waited: a busy machine stretches the wait, not that work, which is the program's own.
  struct Resposta {
    std::optional<std::chrono::milliseconds> espera;
    std::chrono::milliseconds trabalho{0};
  };
  Resposta pingarMedindo(xcb_window_t janela, pid_t pid, std::chrono::milliseconds limite) {
    const int64_t antes = tempoDoFioDaJanela(pid);
    Resposta r;
    r.espera = pingar(janela, limite);
    r.trabalho = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::nanoseconds(tempoDoFioDaJanela(pid) - antes));
    return r;
  }

  // On the X server named `tela` ($DISPLAY when none is named).
  explicit SondaJanela(const char* tela = nullptr) : _conexao(xcb_connect(tela, nullptr)) {
    if (xcb_connection_has_error(_conexao) != 0) return;
    _raiz = xcb_setup_roots_iterator(xcb_get_setup(_conexao)).data->root;
    _protocolos = atomo("WM_PROTOCOLS");
    _ping = atomo("_NET_WM_PING");
    _pid = atomo("_NET_WM_PID");
    // The answer goes to the root window for the window manager; any client may listen to it (Qt
    // sends it to those that watch the root's structure, other toolkits to its substructure).
    const uint32_t mascara = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(_conexao, _raiz, XCB_CW_EVENT_MASK, &mascara);
    xcb_flush(_conexao);
  }
  ~SondaJanela() { xcb_disconnect(_conexao); }
  SondaJanela(const SondaJanela&) = delete;
  SondaJanela& operator=(const SondaJanela&) = delete;

  bool conectada() const { return xcb_connection_has_error(_conexao) == 0; }

  // A top-level window of process `pid` that takes pings, or 0.
  xcb_window_t janelaDe(pid_t pid) {
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> arvore(
        xcb_query_tree_reply(_conexao, xcb_query_tree(_conexao, _raiz), nullptr), &std::free);
    if (!arvore) return 0;
    const xcb_window_t* filhas = xcb_query_tree_children(arvore.get());
    for (int i = 0; i < xcb_query_tree_children_length(arvore.get()); ++i) {
      const std::vector<uint32_t> dono = propriedade(filhas[i], _pid, XCB_ATOM_CARDINAL);
      if (dono.empty() || dono[0] != static_cast<uint32_t>(pid)) continue;
      for (uint32_t p : propriedade(filhas[i], _protocolos, XCB_ATOM_ATOM))
        if (p == _ping) return filhas[i];
    }
    return 0;
  }

  // One ping to `janela`: how long its answer took, or none when none came within `limite`.
  std::optional<std::chrono::milliseconds> pingar(xcb_window_t janela, std::chrono::milliseconds limite) {
    const uint32_t numero = ++_numero;
    xcb_client_message_event_t pedido;
    std::memset(&pedido, 0, sizeof pedido);
    pedido.response_type = XCB_CLIENT_MESSAGE;
    pedido.format = 32;
    pedido.window = janela;
    pedido.type = _protocolos;
    pedido.data.data32[0] = _ping;
    pedido.data.data32[1] = numero;  // stands for the timestamp; the answer carries it back
    pedido.data.data32[2] = janela;
    const auto inicio = Relogio::now();
    xcb_send_event(_conexao, 0, janela, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&pedido));
    xcb_flush(_conexao);
    const auto fim = inicio + limite;
    while (conectada()) {
      while (xcb_generic_event_t* evento = xcb_poll_for_event(_conexao)) {
        const bool resposta = (evento->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
                              reinterpret_cast<xcb_client_message_event_t*>(evento)->data.data32[0] == _ping &&
                              reinterpret_cast<xcb_client_message_event_t*>(evento)->data.data32[1] == numero;
        std::free(evento);
        if (resposta) return std::chrono::duration_cast<std::chrono::milliseconds>(Relogio::now() - inicio);
      }
      const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(fim - Relogio::now());
      if (resta.count() <= 0) return std::nullopt;
      pollfd pfd{xcb_get_file_descriptor(_conexao), POLLIN, 0};
      ::poll(&pfd, 1, static_cast<int>(resta.count()) + 1);
    }
    return std::nullopt;
  }

 private:
  xcb_atom_t atomo(const char* nome) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
        xcb_intern_atom_reply(_conexao, xcb_intern_atom(_conexao, 0, static_cast<uint16_t>(std::strlen(nome)), nome),
                              nullptr),
        &std::free);
    return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }

  std::vector<uint32_t> propriedade(xcb_window_t janela, xcb_atom_t nome, xcb_atom_t tipo) {
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
        xcb_get_property_reply(_conexao, xcb_get_property(_conexao, 0, janela, nome, tipo, 0, 64), nullptr),
        &std::free);
    if (!r || r->format != 32) return {};
    const auto* valores = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
    return std::vector<uint32_t>(valores, valores + xcb_get_property_value_length(r.get()) / 4);
  }

  xcb_connection_t* _conexao;
  xcb_window_t _raiz = 0;
  xcb_atom_t _protocolos = XCB_ATOM_NONE;
  xcb_atom_t _ping = XCB_ATOM_NONE;
  xcb_atom_t _pid = XCB_ATOM_NONE;
  uint32_t _numero = 0;
};
