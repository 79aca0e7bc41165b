#include "routes/widget_update_route.h"

WidgetUpdateRoute::WidgetUpdateRoute(QObject* parent) : QObject(parent) {}

QCoro::Task<void> WidgetUpdateRoute::setConnectionModel() { co_return; }
