#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

#include "infra/dados_log.h"
#include "infra/nivel_log.h"

// The access app's optional session log: one text file under "<app data>/logs", written only
// while the log is switched on. One instance for the whole app.
class RegistroLog {
 public:
  static RegistroLog& instancia();

  // Switched on by the command line or the support screen; no line is formatted while false.
  bool ativo = false;
  // Set from the "nivel" option; nothing reads it yet (there is no DBG writer).
  bool modoDebug = false;

  // Opens the file and queues the session header when switched on and not yet open.
  // Throws ErroApp when the logs folder cannot be created or the file cannot be opened.
  QCoro::Task<void> inicializar();

  // Records may come from any thread; only the interface thread writes them, in the order they
  // reach it (a worker's record is posted there).
  void info(const QString& mensagem, const std::optional<DadosLog>& dados = std::nullopt);
  // An empty stack is no stack: the line then has no stack part.
  void erro(const QString& mensagem, const QString& excecao, const QString& stack);

  QCoro::Task<void> flush();
  // Closes the log and deletes its file; switching it on again starts a new file.
  QCoro::Task<void> fechar();

  QCoro::Task<QString> arquivoAtual();
  // The full path of the log file when it exists, else nothing.
  QCoro::Task<std::optional<QString>> caminhoLogAtual();

  bool aberto() const { return _aberto; }

  // Formatting, exposed for the tests of the line layout.
  static QString formatarLinha(NivelLog nivel, const QString& mensagem, const std::optional<DadosLog>& dados,
                               const std::optional<QString>& excecao, const std::optional<QString>& rastreio,
                               const QDateTime& quando = QDateTime::currentDateTime());
  static QString compactarStack(const QString& stack) { return _compactarStack(stack); }
  static QString dadosComoTexto(const DadosLog& dados);

 private:
  RegistroLog() = default;

  void _gravar(NivelLog nivel, const QString& mensagem, const std::optional<DadosLog>& dados,
               const std::optional<QString>& excecao = std::nullopt,
               const std::optional<QString>& rastreio = std::nullopt);
  void _enfileirar(const QString& linha);
  static QString _compactarStack(const QString& stack);

  QString _nome;
  QString _diretorio;
  QString _arquivoAtual;
  std::optional<QFile> _saida;
  bool _aberto = false;
};
