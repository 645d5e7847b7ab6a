// The parts of Function that need widgets: the file dialogs and the style's standard icons.
#include "fun/function.h"

#include <QApplication>
#include <QFileDialog>
#include <QStyle>

QString Function::getOpenFileName(const QString& title, const QStringList& fmts, const QString& f_dir, QWidget* parent) const
{
    return QFileDialog::getOpenFileName(parent, title, f_dir, openFileFilter(fmts));
}

// Qt's static dialog has no separate argument for a suggested name, so folder and name go in as
// one start path.
QString Function::getSaveFileName(const QString& title, const QStringList& fmts, const QString& f_dir, const QString& name,
                                  QWidget* parent) const
{
    return QFileDialog::getSaveFileName(parent, title, saveStartPath(f_dir, name), saveFileFilter(fmts));
}

// An index outside 0 to SP_LineEditClearButton yields a null icon, so an unchecked number never
// reaches the enum cast. Standard pixmaps numbered above that bound are refused too.
QIcon Function::getStyleIcon(int idx) const
{
    QStyle* style = QApplication::style();
    if (!style || idx < 0 || idx > static_cast<int>(QStyle::SP_LineEditClearButton))
        return QIcon();
    return style->standardIcon(static_cast<QStyle::StandardPixmap>(idx));
}
