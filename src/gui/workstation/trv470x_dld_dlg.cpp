#include "workstation/trv470x_dld_dlg.h"

#include "main/main_dlg.h"

Trv470xDldDlg::Trv470xDldDlg(MainDlg* parent) : QDialog(parent, Qt::Widget)
{
    setObjectName(QStringLiteral("trv470xDldFace"));
}

void Trv470xDldDlg::initFace()
{
    if (m_init)
        return;
    m_init = true;
    reflashFaceView();
}

void Trv470xDldDlg::reflashFaceView() {}
