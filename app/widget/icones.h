#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

// Pictures of the app by asset path ("assets/icons/Acessos 2.svg"), loaded by their exact name
// from the compiled-in assets. A missing picture gives an empty icon, never an error.
namespace Icones {
QString recurso(const QString& asset);
QIcon icone(const QString& asset);
// The picture drawn at `tamanho` logical pixels (SVG scaled, raster smoothed); null when missing.
QPixmap imagem(const QString& asset, QSize tamanho, qreal escala = 1.0);
// An icon of one fixed size, drawn once: unlike icone() it needs no icon-engine plugin, which
// the program would otherwise load and look up at its first screen.
QIcon iconeEm(const QString& asset, QSize tamanho, qreal escala = 1.0);
// Starts drawing a picture at that size on a worker thread, so that a later imagem() (or
// iconeEm()) of it at the same size finds it drawn, or waits for the drawing under way. For the
// pictures of the first screen.
void desenharAntes(const QString& asset, QSize tamanho, qreal escala = 1.0);
}  // namespace Icones
