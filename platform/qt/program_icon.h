// The program's icon (resource 128): a picture in a frame with a diagonal
// double arrow, the sign of resizing.
#ifndef SKALIVO_PLATFORM_QT_PROGRAM_ICON_H_
#define SKALIVO_PLATFORM_QT_PROGRAM_ICON_H_

#include <QIcon>
#include <QPixmap>

namespace skalivo {

// The icon at the usual sizes. When the build embeds PNG icons as the Qt
// resource ":/icons/skalivo.png", that picture is used; otherwise it is drawn.
// GUI thread, after the QApplication exists.
QIcon ProgramIcon();

// The drawn icon as one square picture of `size` pixels.
QPixmap DrawProgramIcon(int size);

}  // namespace skalivo

#endif  // SKALIVO_PLATFORM_QT_PROGRAM_ICON_H_
