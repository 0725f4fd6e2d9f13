#include "platform/qt/program_icon.h"

#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>

namespace skalivo {

namespace {

// The icon is designed on a 32-unit grid and scaled to the size asked for.
constexpr double kGrid = 32.0;

// An arrow head at `tip` pointing along (dx, dy), a unit vector.
QPolygonF ArrowHead(QPointF tip, double dx, double dy, double length, double halfWidth) {
  const QPointF back(tip.x() - dx * length, tip.y() - dy * length);
  const QPointF side(-dy * halfWidth, dx * halfWidth);
  return QPolygonF({tip, back + side, back - side});
}

}  // namespace

QPixmap DrawProgramIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / kGrid, size / kGrid);

  // The frame: a wooden border around the photograph.
  const QRectF frame(2, 4, 28, 24);
  QLinearGradient wood(frame.topLeft(), frame.bottomRight());
  wood.setColorAt(0, QColor(0xc8, 0x8a, 0x4a));
  wood.setColorAt(1, QColor(0x7a, 0x4a, 0x1e));
  p.setPen(QPen(QColor(0x4a, 0x2a, 0x10), 1));
  p.setBrush(wood);
  p.drawRoundedRect(frame, 2, 2);

  // The photograph: sky, sun and a green hill.
  const QRectF photo(5, 7, 22, 18);
  QLinearGradient sky(photo.topLeft(), photo.bottomLeft());
  sky.setColorAt(0, QColor(0x4a, 0x90, 0xe2));
  sky.setColorAt(1, QColor(0xcf, 0xe8, 0xff));
  p.setPen(Qt::NoPen);
  p.setBrush(sky);
  p.drawRect(photo);
  p.setBrush(QColor(0xff, 0xd2, 0x3f));
  p.drawEllipse(QPointF(22, 11), 2.2, 2.2);
  QPainterPath hill;
  hill.moveTo(photo.left(), photo.bottom());
  hill.cubicTo(9, 16, 15, 17, 20, 21);
  hill.cubicTo(23, 19, 25, 19, photo.right(), 20);
  hill.lineTo(photo.right(), photo.bottom());
  hill.closeSubpath();
  p.setBrush(QColor(0x3c, 0x9a, 0x3c));
  p.drawPath(hill);

  // The double arrow from the lower left to the upper right, white with a
  // dark outline so that it stands out on the sky and the hill alike.
  const QPointF from(8.5, 22.5);
  const QPointF to(23.5, 9.5);
  const double len = std::hypot(to.x() - from.x(), to.y() - from.y());
  const double dx = (to.x() - from.x()) / len;
  const double dy = (to.y() - from.y()) / len;
  QPainterPath arrow;
  arrow.moveTo(from + QPointF(dx * 4, dy * 4));
  arrow.lineTo(to - QPointF(dx * 4, dy * 4));
  QPainterPath heads;
  heads.addPolygon(ArrowHead(to, dx, dy, 5.5, 3.2));
  heads.addPolygon(ArrowHead(from, -dx, -dy, 5.5, 3.2));
  const QColor outline(0x20, 0x20, 0x20);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(outline, 3.6, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(arrow);
  p.setPen(QPen(outline, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(outline);
  p.drawPath(heads);
  p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(arrow);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawPath(heads);
  return pixmap;
}

QIcon ProgramIcon() {
  static const QIcon icon = [] {
    // A packaged picture, when the build embeds one.
    if (QFile::exists(QStringLiteral(":/icons/skalivo.png"))) {
      return QIcon(QStringLiteral(":/icons/skalivo.png"));
    }
    QIcon drawn;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) drawn.addPixmap(DrawProgramIcon(size));
    return drawn;
  }();
  return icon;
}

}  // namespace skalivo
