/*
 * Paints one round badge per message level from a table of colours and letters and returns them as
 * icons. MakeLevelIcons goes through the table by level number, so the order of its rows decides
 * which image a level gets.
 */
#include "server/window/level_icons.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPixmap>

namespace qlx::server::window {
namespace {

struct Badge {
  QColor fill;
  QColor text;
  const char* letter;
};

// By level: information, warning, error, fatal, debug 1 to 3.
const Badge kBadges[CServerMsg::kLevelCount] = {
    {QColor(0x2F, 0x6F, 0xC8), Qt::white, "i"}, {QColor(0xF2, 0xB7, 0x05), Qt::black, "!"},
    {QColor(0xD0, 0x30, 0x30), Qt::white, "x"}, {QColor(0x70, 0x00, 0x00), Qt::white, "F"},
    {QColor(0x60, 0x60, 0x60), Qt::white, "1"}, {QColor(0x80, 0x80, 0x80), Qt::white, "2"},
    {QColor(0xA0, 0xA0, 0xA0), Qt::black, "3"},
};

QPixmap draw(const Badge& badge) {
  QPixmap pixmap(16, 16);
  // A new pixmap's contents are undefined, so the corners outside the circle must be cleared
  // first.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(badge.fill);
  // The circle runs from 0.5 to 15.5, which leaves its smoothed edge half a pixel on each side.
  painter.drawEllipse(QRectF(0.5, 0.5, 15, 15));
  QFont font = painter.font();
  font.setPixelSize(11);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(badge.text);
  painter.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QString::fromLatin1(badge.letter));
  return pixmap;
}

}  // namespace

LevelIcons MakeLevelIcons() {
  LevelIcons icons;
  for (int level = 0; level < CServerMsg::kLevelCount; ++level) {
    icons[static_cast<size_t>(level)] = QIcon(draw(kBadges[level]));
  }
  return icons;
}

}  // namespace qlx::server::window
