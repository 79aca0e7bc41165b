#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// The access app's one state object and change notifier; every screen redraws on `changed()`.
class WidgetUpdateRoute : public QObject {
  Q_OBJECT
 public:
  explicit WidgetUpdateRoute(QObject* parent = nullptr);

  // Starts the link-quality worker that runs for the life of the app.
  QCoro::Task<void> setConnectionModel();

 Q_SIGNALS:
  void changed();
};
