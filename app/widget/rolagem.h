#pragma once

#include <QString>

class QScrollArea;
class QVBoxLayout;
class QWidget;

// Scroll areas of the forms: on a short window the content scrolls, and the control the focus
// goes to is brought into view together with the field it belongs to (its label and the message
// under it), also when that message shows only afterwards (a field found in error).
namespace Rolagem {

// A transparent, frameless area that scrolls vertically inside `dono` and follows the focus; its
// content is a widget named `nome` with the column returned.
QVBoxLayout* colunaRolavel(QScrollArea* area, const QString& nome);
QScrollArea* criar(QWidget* dono, const QString& nome);

// Makes `area` keep the focused control of its content in view.
void seguirFoco(QScrollArea* area);

}  // namespace Rolagem
