// The about box: the tool's name, the copyright and the release date, with the logo.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class about;
}

class AboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit AboutDlg(QWidget* parent = nullptr);
    ~AboutDlg() override;

    // Fills the texts in the current language and shows the box, application-modal.
    void show();

    // The rich text of the text label.
    static QString aboutText();

private:
    std::unique_ptr<Ui::about> ui;
};
